// The path a file URL names: the one decoder of the web view, the import of an opened file and the session list.
#include "fnd/files/FileURL.h"

#include <gtest/gtest.h>

namespace fnd {
namespace {

TEST(FileURLTest, PathsOfFileURLs) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"file:///var/mobile/My%20Backup%20%231.tessarc", "/var/mobile/My Backup #1.tessarc"},
        {"file:/var/mobile/a", "/var/mobile/a"},
        {"file://localhost/var/mobile/a", "/var/mobile/a"},
        {"file:///var/mobile/a?x=1#top", "/var/mobile/a"},
        {"file:///var/%C5%81%c3%b3d%C5%BA", "/var/\u0141\u00f3d\u017a"},
        {"file://elsewhere.example/var/mobile/a", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:///var/a%2", std::nullopt},
        {"file:///var/a%zz", std::nullopt},
        {"file:///var/a%00b", std::nullopt},
        {"file:relative/a", std::nullopt},
        {"http://localhost/var/a", std::nullopt},
        {"/var/mobile/a", std::nullopt},
    };
    for (const auto& [url, path] : cases) EXPECT_EQ(fileURLPath(url), path) << url;
}

} // namespace
} // namespace fnd
