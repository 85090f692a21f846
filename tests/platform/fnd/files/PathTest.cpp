// Path texts: joining, taking apart and normalising.
#include "fnd/files/Path.h"

#include <gtest/gtest.h>

namespace fnd {
namespace {

TEST(PathTest, ComponentsOfPaths) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* extension;
    };
    // Trailing and doubled slashes do not count as components, and the root is its own last
    // component and parent. A bare name has an empty parent. The extension is what follows the
    // last dot, so archive.tar.gz gives gz, while the leading dot of .hidden starts none.
    const Case cases[] = {
        {"/var/mobile/Library/prefs.plist", "prefs.plist", "/var/mobile/Library", "plist"},
        {"/var/mobile/", "mobile", "/var", ""},
        {"/a", "a", "/", ""},
        {"/", "/", "/", ""},
        {"name", "name", "", ""},
        {"a//b", "b", "a", ""},
        {"/tmp/archive.tar.gz", "archive.tar.gz", "/tmp", "gz"},
        {"/tmp/.hidden", ".hidden", "/tmp", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(deletingLastPathComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
    }
}

TEST(PathTest, JoiningAndNormalising) {
    EXPECT_EQ(joinPath("/var/mobile", "Media"), "/var/mobile/Media");
    // Slashes on both sides of the joint shrink to one, and an empty first part adds none, so the
    // result stays relative.
    EXPECT_EQ(joinPath("/var/mobile/", "/Media"), "/var/mobile/Media");
    EXPECT_EQ(joinPath("/", "tmp"), "/tmp");
    EXPECT_EQ(joinPath("", "tmp"), "tmp");
    // A parent step above the root is dropped. In a/../../b the first step cancels a and the
    // second has nothing left to cancel, so it stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/var//mobile/./Library/", "/var/mobile/Library"},
        {"/var/mobile/../root", "/var/root"},
        {"/../etc", "/etc"},
        {"a/../../b", "../b"},
        {"./", "."},
        {"", "."},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(normalizedPath(path), normal) << path;
}

} // namespace
} // namespace fnd
