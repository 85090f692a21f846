/*
 * Picks the process-wide locale identifier: one that was set wins and is read and written under a
 * mutex, otherwise the environment is read afresh on each call.
 */
#include "fnd/text/Locale.h"

#include <cstdlib>
#include <mutex>

namespace fnd {

namespace {

std::mutex& localeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& chosenLocale() {
    static std::string identifier;
    return identifier;
}

std::string environmentLocale() {
    const char* names[] = {"LC_ALL", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string identifier(value);
        // Cuts off the code set and modifier: "de_DE.UTF-8" gives "de_DE".
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        // Ends the search instead of trying the next name, so LC_ALL=C gives en_US_POSIX even when
        // LANG names a locale.
        if (identifier.empty() || identifier == "C" || identifier == "POSIX") break;
        return identifier;
    }
    return "en_US_POSIX";
}

} // namespace

std::string currentLocaleIdentifier() {
    {
        std::lock_guard lock(localeMutex());
        if (!chosenLocale().empty()) return chosenLocale();
    }
    return environmentLocale();
}

void setCurrentLocaleIdentifier(std::string identifier) {
    std::lock_guard lock(localeMutex());
    chosenLocale() = std::move(identifier);
}

} // namespace fnd
