#include "fnd/text/Format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fnd {
namespace {

namespace fs = std::filesystem;

// A bundle of our own whose table holds a good and a broken translation; it must be in place before the
// first lookup, which fixes the main bundle for the process.
class LocalizedFormatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bundle_ = fs::temp_directory_path() / ("fnd-text-bundle-" + std::to_string(getpid()));
        fs::create_directories(bundle_ / "en.lproj");
        std::ofstream(bundle_ / "en.lproj" / "Localizable.strings")
            << "\"RETRYING\" = \"Retrying %d/%d in %ds...\";\n"
               "\"SWAPPED\" = \"%2$@ before %1$@\";\n"
               "\"BROKEN\" = \"%s of %d\";\n";
        setenv("TESSALY_BUNDLE_PATH", bundle_.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(bundle_); }
    static inline fs::path bundle_;
};

TEST_F(LocalizedFormatTest, FillsTheTablesText) {
    EXPECT_EQ(localizedFormat("RETRYING", 1, 10, 5), "Retrying 1/10 in 5s...");
    EXPECT_EQ(localizedFormat("SWAPPED", "first", "second"), "second before first");
}

TEST_F(LocalizedFormatTest, ATextThatDoesNotFitComesBackUnfilled) {
    EXPECT_EQ(localizedFormat("BROKEN", 1, 10), "%s of %d");
    EXPECT_EQ(localizedFormat("MISSING_KEY", 1), "MISSING_KEY");
}

} // namespace
} // namespace fnd
