// The core's texts for the localisation table: every format takes the arguments the core fills it with.
#include "CoreTestSupport.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"

namespace tessaly {
namespace {

// Reads the English table from the source tree and fills its formats with sample arguments, so an
// edit to a text that no longer accepts its arguments fails here. Texts without arguments are only
// checked for being there and not empty.
TEST(CoreTextsTest, FormatsFitTheirArguments) {
    const std::string text = testing::fileContents(std::string(TESSALY_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings");
    const fnd::StringsTable table = fnd::StringsTable::parse(text);
    // A missing key is reported by name and yields an empty string rather than ending the test, so
    // the remaining keys are still checked in the same run.
    auto format = [&table](const char* key) {
        auto found = table.lookup(key);
        EXPECT_TRUE(found) << key;
        return found.value_or("");
    };
    EXPECT_TRUE(fnd::tryFormat(format("NO_ENOUGH_SPACE"), "archive", "Photos", "1 GB", "100 MB", "1 GB"));
    EXPECT_TRUE(fnd::tryFormat(format("NO_ENOUGH_SPACE_ON_CLOUD"), "Photos", "150 MB", "Dropbox", "100 MB"));
    EXPECT_TRUE(fnd::tryFormat(format("NO_FREE_SPACE_ON_CLOUD"), "Dropbox", "321 MB"));
    EXPECT_TRUE(fnd::tryFormat(format("UPLOAD_LIMIT_WARNING_MESSAGE"), "[N/A]", "500 MB", "500 MB"));
    for (const char* key : {"PLEASE_WAIT_OR_CANCEL", "PROGRESS_CANCEL_TITLE", "PROGRESS_CANCEL_MESSAGE",
                            "NO_INTENET_CONNECTION", "REFRESHING_DATA", "RESET_SETTINGS_TITLE", "RESET_SETTINGS_MESSAGE",
                            "TESSALY_ERROR", "DISMISS_BUTTON", "RESTORE_TEXT", "UPLOAD_LIMIT_WARNING_TITLE"}) {
        EXPECT_FALSE(format(key).empty()) << key;
    }
}

} // namespace
} // namespace tessaly
