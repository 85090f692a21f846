// The interface language fixed at process start.
#include "CoreTestSupport.h"

#include "core/InterfaceLanguage.h"
#include "core/PreferenceKeys.h"
#include "fnd/values/PropertyList.h"

namespace tessaly {
namespace {

// Checks which language list the program keeps for its own interface, derived from the system's
// list. languages() builds a list value from plain codes, and the first test feeds such lists
// straight to englishFirst(). The fixture's tests write a system list into the global preferences
// file and a list of the program's own into its settings, then call fixInterfaceLanguage() and
// look at what the program's file holds. Settings must be synchronized before that call, so that
// the start finds the earlier list already stored.
fnd::Array languages(std::initializer_list<const char*> codes) {
    fnd::Array list;
    for (const char* code : codes) list.push_back(fnd::Value(code));
    return list;
}

TEST(InterfaceLanguageTest, EnglishChangesPlacesWithTheFirst) {
    struct Case {
        fnd::Array system;
        fnd::Array expected;
    };
    const Case cases[] = {
        {languages({"de", "fr", "en"}), languages({"en", "fr", "de"})},
        {languages({"de", "fr"}), languages({"en"})},
        {languages({"en", "de"}), languages({"en", "de"})},
        {languages({"fr", "en", "de", "it"}), languages({"en", "fr", "de", "it"})},
        {languages({}), languages({"en"})},
    };
    // English swaps places with the first entry and the others stay put: de, fr, en gives en, fr,
    // de. A list without English is replaced by English alone, and so is an empty one.
    for (const Case& c : cases) EXPECT_EQ(fnd::Value(englishFirst(c.system)), fnd::Value(c.expected));
}

class InterfaceLanguageSettingsTest : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        globalFile_ = fnd::Settings::userPreferencesFolder() + "/.GlobalPreferences.plist";
        testing::writeFile(globalFile_, "");
        fnd::writePropertyListFile(
            globalFile_, fnd::Value::dictionary({{kAppleLanguages, fnd::Value(languages({"de", "fr", "en"}))}}),
            fnd::PlistFormat::Binary);
    }
    void TearDown() override {
        std::filesystem::remove(globalFile_);
        fnd::Settings::shared().synchronize();
        CoreTest::TearDown();
    }
    // Reads the program's own file and not the settings, because a lookup there would also find
    // the system's list. Without a file the answer is null.
    fnd::Value storedLanguages() {
        const std::string file = fnd::Settings::shared().path();
        if (!std::filesystem::exists(file)) return {};
        return fnd::readPropertyListFile(file)[kAppleLanguages];
    }
    std::string globalFile_;
};

TEST_F(InterfaceLanguageSettingsTest, TheProgramStoresEnglishFirst) {
    // A list stored by an earlier start does not hide the system's.
    fnd::Settings::shared().setObject(fnd::Value(languages({"it"})), kAppleLanguages);
    fnd::Settings::shared().synchronize();
    fixInterfaceLanguage();
    EXPECT_EQ(storedLanguages(), fnd::Value(languages({"en", "fr", "de"})));
}

TEST_F(InterfaceLanguageSettingsTest, WithLocalizationTheSystemOrderStays) {
    fnd::Settings::shared().setObject(fnd::Value(true), kEnableLocalization);
    fnd::Settings::shared().setObject(fnd::Value(languages({"en"})), kAppleLanguages);
    fnd::Settings::shared().synchronize();
    fixInterfaceLanguage();
    EXPECT_TRUE(storedLanguages().isNull()) << "no list of the program's own";
    // With its own list gone, the program's lookup falls through to the system's list in its
    // original order.
    EXPECT_EQ(fnd::Value(*fnd::Settings::shared().arrayForKey(kAppleLanguages)),
              fnd::Value(languages({"de", "fr", "en"})));
}

} // namespace
} // namespace tessaly
