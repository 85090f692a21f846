/*
 * Settles the order of interface languages in the settings and hands it to the localisation layer.
 * The stored list is removed, the list then visible is read, and either that list stays in force
 * or a copy with English in front is stored. The result is read back from the settings, so both
 * cases share the last step.
 */
#include "core/InterfaceLanguage.h"

#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/text/Locale.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kEnglish[] = "en";

std::string describeList(const fnd::Array& languages) {
    return fnd::describe(fnd::Value(languages));
}

} // namespace

fnd::Array englishFirst(fnd::Array languages) {
    // Only the exact entry "en" counts; "en-GB" does not match. The list de, fr, en becomes en,
    // fr, de: a swap, so the former first language goes to the place of "en".
    auto english = std::find_if(languages.begin(), languages.end(),
                                [](const fnd::Value& language) { return language.asString() == kEnglish; });
    if (english == languages.end()) return fnd::Array{fnd::Value(kEnglish)};
    std::iter_swap(languages.begin(), english);
    return languages;
}

void fixInterfaceLanguage() {
    auto& settings = fnd::Settings::shared();
    // Without this the read below would return the list stored by an earlier launch instead of the
    // system's.
    settings.removeObject(kAppleLanguages);
    settings.synchronize();
    fnd::Array languages = settings.arrayForKey(kAppleLanguages).value_or(fnd::Array{});
    FND_LOG(describeList(languages));

    if (settings.boolForKey(kEnableLocalization)) {
        settings.removeObject(kAppleLanguages);
    } else {
        languages = englishFirst(std::move(languages));
        settings.setObject(fnd::Value(languages), kAppleLanguages);
    }
    settings.synchronize();

    std::vector<std::string> preferred;
    for (const auto& language : settings.arrayForKey(kAppleLanguages).value_or(fnd::Array{})) {
        if (language.isString()) preferred.push_back(language.asString());
    }
    fnd::setPreferredLanguages(preferred);
    const std::string first = preferred.empty() ? std::string() : preferred.front();
    FND_LOG(fnd::format("%@ | %@", first, fnd::currentLocaleIdentifier()));
}

} // namespace tessaly
