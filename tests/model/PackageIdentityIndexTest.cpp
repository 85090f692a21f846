// The flat identity index: lookups through probe runs that wrap around the array, hashes that collide, and growth.
#include "model/PackageIdentityIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

TEST(PackageIdentityIndexTest, FindsEveryKeyThroughCollisionsAndGrowth) {
    PackageIdentityIndex index;
    std::vector<std::string> keys;
    const auto keyAt = [&keys](uint32_t position) { return std::string_view(keys[position]); };
    // Every third key shares one hash with the others of its group, and some hashes sit at the array's last slots,
    // so that their probe runs wrap to the start; the array grows several times on the way.
    const auto hashOf = [](size_t i) { return i % 3 == 0 ? size_t{15} : i % 3 == 1 ? ~size_t{0} - i : i * 7919; };
    for (size_t i = 0; i < 500; ++i) {
        keys.push_back("key-" + std::to_string(i));
        ASSERT_FALSE(index.find(keys.back(), hashOf(i), keyAt)) << i;
        index.insert(hashOf(i), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(index.size(), 500u);
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto found = index.find(keys[i], hashOf(i), keyAt);
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(*found, i);
    }
    EXPECT_FALSE(index.find("key-1", hashOf(0), keyAt)) << "a key is found only under its own hash";
    EXPECT_FALSE(index.find("absent", 15, keyAt));

    index.reserve(10000);
    EXPECT_EQ(index.find(keys[499], hashOf(499), keyAt), 499u) << "a reserve keeps what is stored";
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.find(keys[0], hashOf(0), keyAt));
}

} // namespace
} // namespace tessaly
