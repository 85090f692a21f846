// The page's files: only plain paths to regular files inside the folder, with their content types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "display/FileResponder.h"

namespace fs = std::filesystem;

TEST(FileResponder, ServesOnlyPlainPathsToFilesInsideTheFolder) {
    // mkdtemp writes the folder's real name over the six X, so it needs a writable string, and the
    // path may be used only after the call.
    std::string scratch = (fs::temp_directory_path() / "display-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    fs::path root = fs::path(scratch) / "page";
    fs::create_directories(root / "sub");
    std::ofstream(root / "display.js") << "js";
    // The upper-case ending checks that the content type is found whatever the case.
    std::ofstream(root / "sub" / "a.PNG") << "png";
    std::ofstream(root / ".hidden") << "secret";
    std::ofstream(fs::path(scratch) / "outside.txt") << "secret";
    fs::create_symlink(fs::path(scratch) / "outside.txt", root / "link.txt");

    auto js = display::fileResponse(root.string(), "display.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->body, "js");
    EXPECT_EQ(js->headers.at(0).second, "text/javascript; charset=utf-8");
    auto png = display::fileResponse(root.string(), "sub/a.PNG");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->headers.at(0).second, "image/png");

    // Some of these would lead to a file that is served under its plain name, such as
    // sub/../display.js, and are refused for their form alone. link.txt looks plain but its target
    // lies outside the folder.
    for (const char* refused : {"../outside.txt", "sub/../display.js", ".hidden", "link.txt", "sub", "", "/etc/passwd",
                                "sub//a.PNG", "sub\\a.PNG", "missing.js"})
        EXPECT_FALSE(display::fileResponse(root.string(), refused)) << refused;
    fs::remove_all(scratch);
}
