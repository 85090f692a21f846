// zlib streams, JSON null removal and the reachability answers.
#include "CoreTestSupport.h"

#include "core/DataExtension.h"
#include "core/JSONNullRemoval.h"
#include "core/MyReachability.h"
#include "core/PreferenceKeys.h"
#include "fnd/values/Json.h"

#include <random>

namespace tessaly {
namespace {

std::string randomishText(size_t size) {
    std::mt19937 random(7);
    const std::string words[] = {"dpkg ", "Package: ", "com.ondrevo.", "Version: 1.", "\n", "iphoneos-arm "};
    std::string text;
    while (text.size() < size) text += words[random() % std::size(words)] + std::to_string(random() % 1000);
    text.resize(size);
    return text;
}

TEST(ZlibTest, RoundTripOfAMebibyteAtLevelNine) {
    const std::string original = randomishText(1 << 20);
    const auto packed = zlibDeflate(original);
    ASSERT_TRUE(packed);
    ASSERT_GE(packed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0xDA) << "the header of level 9";
    EXPECT_LT(packed->size(), original.size() / 2);
    EXPECT_EQ(zlibInflate(*packed), original);
}

TEST(ZlibTest, EmptyDataComesBackEmpty) {
    EXPECT_EQ(zlibDeflate(""), std::string());
    EXPECT_EQ(zlibInflate(""), std::string());
}

TEST(ZlibTest, BrokenStreamsGiveNothingAndTrailingBytesAreIgnored) {
    const std::string original = randomishText(50000);
    const std::string packed = *zlibDeflate(original);
    for (size_t cut : {size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 1}) {
        EXPECT_EQ(zlibInflate(packed.substr(0, cut)), std::nullopt) << "cut at " << cut;
    }
    std::string corrupt = packed;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    EXPECT_EQ(zlibInflate(corrupt), std::nullopt);
    EXPECT_EQ(zlibInflate("not a zlib stream at all"), std::nullopt);
    EXPECT_EQ(zlibInflate(packed + "trailing garbage"), original);
}

TEST(ZlibTest, InflationStopsAtTheCap) {
    testing::clearStoredSettings();
    // A small stream that would unpack to 80 MiB of zeros.
    const std::string bomb = *zlibDeflate(std::string(80u << 20, '\0'));
    ASSERT_LT(bomb.size(), 1u << 20);
    EXPECT_EQ(zlibInflate(bomb), std::nullopt) << "beyond the default cap of 64 MiB";

    fnd::Settings::shared().setObject(fnd::Value(1000), kMaximumInflatedBytes);
    EXPECT_EQ(maximumInflatedBytes(), 1000u);
    const std::string small = *zlibDeflate(std::string(1000, 'a'));
    EXPECT_EQ(zlibInflate(small), std::string(1000, 'a')) << "exactly the cap fits";
    EXPECT_EQ(zlibInflate(*zlibDeflate(std::string(1001, 'a'))), std::nullopt);
    testing::clearStoredSettings();
    EXPECT_EQ(maximumInflatedBytes(), 64u << 20);
}

TEST(JSONNullRemovalTest, NullsGoAtEveryDepth) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"a": null, "b": [null, 1, {"c": null, "d": 2}]})", R"({"b":[1,{"d":2}]})"},
        {R"({"x": {"y": {"z": null}}, "n": [[null], []]})", R"({"x":{"y":{}},"n":[[],[]]})"},
        {R"({"version": "3.0", "force": null})", R"({"version":"3.0"})"},
        {R"({})", R"({})"},
    };
    for (const Case& c : cases) {
        fnd::Value value = fnd::readJson(c.input);
        JSONNullRemoval::removeNullKeysFromMutableDictionary(value);
        EXPECT_EQ(fnd::writeJson(value), c.expected) << c.input;
    }
    fnd::Value array = fnd::readJson(R"([null, {"a": null}, null, 3])");
    JSONNullRemoval::removeNullKeysFromMutableArray(array);
    EXPECT_EQ(fnd::writeJson(array), R"([{},3])");
}

TEST(ReachabilityTest, StatusOfFlags) {
    namespace flag = dev::ReachabilityFlag;
    struct Case {
        dev::ReachabilityFlags flags;
        NetworkStatus internet;
        NetworkStatus localWiFi;
    };
    const Case cases[] = {
        {0, NotReachable, NotReachable},
        {flag::Reachable, ReachableViaWiFi, NotReachable},
        {flag::Reachable | flag::IsWWAN, ReachableViaWWAN, NotReachable},
        {flag::Reachable | flag::ConnectionRequired, NotReachable, NotReachable},
        {flag::Reachable | flag::ConnectionRequired | flag::ConnectionOnDemand, ReachableViaWiFi, NotReachable},
        {flag::Reachable | flag::ConnectionRequired | flag::ConnectionOnTraffic, ReachableViaWiFi, NotReachable},
        {flag::Reachable | flag::ConnectionRequired | flag::ConnectionOnTraffic | flag::InterventionRequired,
         NotReachable, NotReachable},
        {flag::Reachable | flag::ConnectionRequired | flag::IsWWAN, ReachableViaWWAN, NotReachable},
        {flag::IsWWAN, NotReachable, NotReachable},
        {flag::Reachable | flag::IsDirect, ReachableViaWiFi, ReachableViaWiFi},
        {flag::IsDirect, NotReachable, NotReachable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MyReachability::networkStatusForFlags(c.flags), c.internet) << std::hex << c.flags;
        EXPECT_EQ(MyReachability::localWiFiStatusForFlags(c.flags), c.localWiFi) << std::hex << c.flags;
    }
}

TEST(ReachabilityTest, AnswersFollowTheFlagsOfTheMoment) {
    namespace flag = dev::ReachabilityFlag;
    auto provider = std::make_shared<dev::FixedReachabilityProvider>(flag::Reachable | flag::IsWWAN);
    auto previous = dev::setCurrentReachabilityProvider(provider);
    auto shared = MyReachability::sharedMyReachability();
    EXPECT_EQ(MyReachability::existingSharedReachability(), shared);
    EXPECT_TRUE(shared->usingWWAN());
    EXPECT_FALSE(shared->usingWiFi());
    EXPECT_TRUE(MyReachability::isConnectedToNetwork());

    provider->setFlags(flag::Reachable | flag::ConnectionRequired);
    EXPECT_FALSE(MyReachability::isConnectedToNetwork());
    EXPECT_TRUE(shared->connectionRequired());

    provider->setFlags(flag::Reachable);
    EXPECT_TRUE(shared->usingWiFi());
    EXPECT_TRUE(MyReachability::isConnectedToNetwork());
    EXPECT_EQ(MyReachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), NotReachable);

    provider->setFlags(std::nullopt);
    EXPECT_EQ(shared->currentReachabilityStatus(), NotReachable);
    EXPECT_FALSE(shared->connectionRequired());
    EXPECT_FALSE(MyReachability::isConnectedToNetwork());
    dev::setCurrentReachabilityProvider(previous);
}

} // namespace
} // namespace tessaly
