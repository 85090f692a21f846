// zlib and gzip streams, CRC-32, Base32, COBS, JSON null removal and the reachability answers.
#include "CoreTestSupport.h"

#include "core/DataExtension.h"
#include "core/JSONNullRemoval.h"
#include "core/MyReachability.h"
#include "core/PreferenceKeys.h"
#include "fnd/values/Json.h"

#include <random>

namespace tessaly {
namespace {

// Checks the byte-level helpers against fixed vectors and round trips: compression, checksums,
// text and frame encodings, null removal from JSON, and the mapping from reachability flags to a
// network status. This generator supplies the larger inputs, repetitive enough to compress well
// but not uniform. Decoders report bad input as an empty optional, which the tests keep apart from
// an empty string, a valid result. The tests that change the stored inflation cap or the current
// reachability provider put it back before they end.
std::string randomishText(size_t size) {
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::string words[] = {"dpkg ", "Package: ", "com.ondrevo.", "Version: 1.", "\n", "iphoneos-arm "};
    std::string text;
    while (text.size() < size) text += words[random() % std::size(words)] + std::to_string(random() % 1000);
    // The loop adds a whole word and number at a time and can run past the requested size; the cut
    // makes the length exact.
    text.resize(size);
    return text;
}

TEST(ZlibTest, RoundTripOfAMebibyteAtLevelNine) {
    const std::string original = randomishText(1 << 20);
    const auto packed = zlibDeflate(original);
    ASSERT_TRUE(packed);
    // Guards the two header bytes read below.
    ASSERT_GE(packed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x78);
    // A zlib header read as a big-endian number is a multiple of 31: 0x78DA is 30938, which is 31
    // times 998. Another compression level would change this second byte.
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0xDA) << "the header of level 9";
    EXPECT_LT(packed->size(), original.size() / 2);
    EXPECT_EQ(zlibInflate(*packed), original);
}

TEST(ZlibTest, EmptyDataComesBackEmpty) {
    // Empty input yields no stream at all, not even a header, and the reader accepts that as empty
    // data rather than as a cut stream.
    EXPECT_EQ(zlibDeflate(""), std::string());
    EXPECT_EQ(zlibInflate(""), std::string());
}

TEST(ZlibTest, BrokenStreamsGiveNothingAndTrailingBytesAreIgnored) {
    const std::string original = randomishText(50000);
    const std::string packed = *zlibDeflate(original);
    // The cuts leave half a header, a header without data, half the stream, and a stream lacking
    // just the last byte of its checksum. The last one shows that the checksum must be complete
    // even when the data is.
    for (size_t cut : {size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 1}) {
        EXPECT_EQ(zlibInflate(packed.substr(0, cut)), std::nullopt) << "cut at " << cut;
    }
    std::string corrupt = packed;
    // XOR with a nonzero mask is sure to change the byte, whatever it was, so the stream can't
    // stay intact by chance.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    EXPECT_EQ(zlibInflate(corrupt), std::nullopt);
    EXPECT_EQ(zlibInflate("not a zlib stream at all"), std::nullopt);
    // A zlib stream marks its own end, so the reader can stop there and leave the rest alone.
    EXPECT_EQ(zlibInflate(packed + "trailing garbage"), original);
}

TEST(ZlibTest, InflationStopsAtTheCap) {
    // A cap left in the settings would replace the default that the first half of this test relies
    // on.
    testing::clearStoredSettings();
    // A small stream that would unpack to 80 MiB of zeros.
    const std::string bomb = *zlibDeflate(std::string(80u << 20, '\0'));
    ASSERT_LT(bomb.size(), 1u << 20);
    EXPECT_EQ(zlibInflate(bomb), std::nullopt) << "beyond the default cap of 64 MiB";

    // The cap is read from the settings at the time of the call, so the new value applies without
    // a restart: 1000 bytes fit and 1001 do not.
    fnd::Settings::shared().setObject(fnd::Value(1000), kMaximumInflatedBytes);
    EXPECT_EQ(maximumInflatedBytes(), 1000u);
    const std::string small = *zlibDeflate(std::string(1000, 'a'));
    EXPECT_EQ(zlibInflate(small), std::string(1000, 'a')) << "exactly the cap fits";
    EXPECT_EQ(zlibInflate(*zlibDeflate(std::string(1001, 'a'))), std::nullopt);
    // Removes the small cap again, since it would make later tests with larger data fail.
    testing::clearStoredSettings();
    EXPECT_EQ(maximumInflatedBytes(), 64u << 20);
}

TEST(GzipTest, ReadsPeersStreamsAndWritesOnesTheyRead) {
    // Python's gzip.compress(b"Package: com.ondrevo.tessaly\n", mtime=0), and zlib.compress(b"zlib inside", 9).
    const std::string fromPython(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\x48\x4c\xce\x4e\x4c\x4f\xb5\x52\x48\xce\xcf\xd5\xcb\xcf\x4b"
        "\x29\x4a\x2d\xcb\xd7\x2b\x49\x2d\x2e\x4e\xcc\xa9\xe4\x02\x00\x9e\x85\x2e\x4c\x1d\x00\x00\x00",
        49);
    EXPECT_EQ(gzipInflate(fromPython), "Package: com.ondrevo.tessaly\n");
    // The length is passed explicitly because the stream contains a zero byte, at which a plain C
    // string would end. The same holds for the gzip literal above.
    const std::string zlibFromPython("\x78\xda\xab\xca\xc9\x4c\x52\xc8\xcc\x2b\xce\x4c\x49\x05\x00\x19\xf2\x04\x4e", 19);
    EXPECT_EQ(gzipInflate(zlibFromPython), "zlib inside") << "the header decides";
    EXPECT_EQ(zlibInflate(fromPython), std::nullopt) << "the zlib reader takes no gzip stream";

    const std::string original = randomishText(200000);
    const std::string packed = *gzipDeflate(original);
    // A gzip stream has at least a 10-byte header and an 8-byte trailer. The check keeps the index
    // 8 and the offsets counted back from the end within the string.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed.substr(0, 3), "\x1f\x8b\x08") << "gzip magic and deflate";
    EXPECT_EQ(static_cast<unsigned char>(packed[8]), 2) << "the extra-flags byte of level 9";
    // The trailer: CRC-32 and length of the original, little-endian, as gzip -d checks them.
    auto littleEndian = [&](size_t at) {
        uint32_t value = 0;
        // Goes from the highest byte down. The length 200000 is stored as 40 0D 03 00, so the
        // value grows from 0 to 0x03, 0x030D and 0x030D40. The cast keeps bytes above 0x7F from
        // being sign-extended.
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(packed[at + i]);
        return value;
    };
    EXPECT_EQ(littleEndian(packed.size() - 8), crc32(original));
    EXPECT_EQ(littleEndian(packed.size() - 4), original.size());
    EXPECT_EQ(gzipInflate(packed), original);
    // All the data and the CRC are still there; only the length field is gone, and that alone must
    // be refused.
    EXPECT_EQ(gzipInflate(packed.substr(0, packed.size() - 4)), std::nullopt) << "a cut trailer";
    EXPECT_EQ(gzipDeflate(""), std::string());
    EXPECT_EQ(gzipInflate(*gzipDeflate(std::string(5000, 'z')), 4999), std::nullopt) << "the cap holds for gzip";
}

TEST(DataCodesTest, Crc32AndBase32MatchTheStandardVectors) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
    // RFC 4648 section 10, as Python's base64.b32encode writes them, less the padding.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI"},
    };
    // Each character carries 5 bits, and the last one is filled up with zero bits. The byte of
    // "f", 01100110, splits into 01100 and 11000, which are 12 and 24, hence "MY".
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base32String(bytes), text);
        EXPECT_EQ(dataWithBase32String(text), bytes) << text;
    }
    EXPECT_EQ(dataWithBase32String("MZXW6YTBOI======"), "foobar") << "padded, as Python writes it";
    const std::string binary("\x00\xff\x10\x80\x7f", 5);
    EXPECT_EQ(dataWithBase32String(base32String(binary)), binary);
    // In order: three lengths that no whole number of bytes produces (1, 3 and 6 characters),
    // lower case, a digit outside the alphabet, padding in the middle, too little padding, and a
    // byte beyond ASCII.
    for (const char* bad : {"M", "MZX", "MZXW6Y", "mzxw6", "MZ1Q", "MZ=XQ", "MZXQ==", "MZ\xc3\xa9"})
        EXPECT_EQ(dataWithBase32String(bad), std::nullopt) << bad;
}

TEST(DataCodesTest, CobsFramesWithoutZeroBytes) {
    // The values 1 to 254 form the longest run one block can hold, so adding a byte before or
    // after it exercises the block limit.
    const std::string nonZero254 = [] {
        std::string bytes;
        for (int i = 1; i <= 254; ++i) bytes += static_cast<char>(i);
        return bytes;
    }();
    struct Case {
        std::string data;
        std::string encoded;
    };
    // The reference examples of the encoding.
    const Case cases[] = {
        {std::string(), std::string("\x01", 1)},
        {std::string("\x00", 1), std::string("\x01\x01", 2)},
        {std::string("\x00\x00", 2), std::string("\x01\x01\x01", 3)},
        {std::string("\x11\x22\x00\x33", 4), std::string("\x03\x11\x22\x02\x33", 5)},
        {std::string("\x11\x00\x00\x00", 4), std::string("\x02\x11\x01\x01\x01", 5)},
        {nonZero254, "\xff" + nonZero254},
        {std::string("\x00", 1) + nonZero254, std::string("\x01\xff", 2) + nonZero254},
        {nonZero254 + "\xff", "\xff" + nonZero254 + "\x02\xff"},
        {nonZero254 + std::string("\x00", 1), "\xff" + nonZero254 + "\x01\x01"},
    };
    // A code byte is the distance to the next zero: 11 22 00 33 becomes 03 11 22, then 02 33, the
    // zero being implied between the blocks. A full block with code FF implies no zero, so a zero
    // following it needs a 01 of its own and the end another 01.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        const std::string encoded = encodeCOBS(c.data);
        EXPECT_EQ(encoded, c.encoded);
        EXPECT_EQ(encoded.find('\0'), std::string::npos);
        EXPECT_EQ(decodeCOBS(encoded), c.data);
    }
    // 3000 bytes without a zero take eleven full blocks and a partial one; the three adjacent
    // zeros then produce empty blocks.
    const std::string bigger = randomishText(3000) + std::string(3, '\0') + randomishText(600);
    EXPECT_EQ(decodeCOBS(encodeCOBS(bigger)), bigger);
    // Refused are empty input, since even empty data encodes to one byte, a code that promises
    // more bytes than follow, a zero inside a block, and a zero in place of a code.
    for (const std::string& bad : {std::string(), std::string("\x03\x11", 2), std::string("\x02\x00", 2),
                                   std::string("\x01\x00\x01", 3)})
        EXPECT_EQ(decodeCOBS(bad), std::nullopt) << bad.size();
}

TEST(DataCodesTest, RangeUpToTheNextZeroByte) {
    // The zeros sit at offsets 2 and 6. A range is a start and a length that leaves out the zero,
    // so starting on a zero gives length 0, while starting at the end of the data gives nothing.
    const std::string data("ab\0cde\0", 7);
    EXPECT_EQ(rangeOfNullTerminatedBytesFrom(data, 0), (ByteRange{0, 2}));
    EXPECT_EQ(rangeOfNullTerminatedBytesFrom(data, 2), (ByteRange{2, 0}));
    EXPECT_EQ(rangeOfNullTerminatedBytesFrom(data, 3), (ByteRange{3, 3}));
    EXPECT_EQ(rangeOfNullTerminatedBytesFrom(data, 7), std::nullopt);
    EXPECT_EQ(rangeOfNullTerminatedBytesFrom("no zero", 0), std::nullopt);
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
    // Comparing the written JSON also shows that containers emptied by the removal stay in place
    // as {} or [].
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
    // A required connection counts as reachable only if it can come up by itself, on demand or on
    // traffic, with no intervention needed. The WWAN flag overrides that, but not a missing
    // Reachable flag. Local WiFi needs both Reachable and IsDirect.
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
    // The provider is shared by the whole process, so the one in place before is kept and restored
    // in the last line. The checks between are EXPECTs, which don't leave the test early.
    auto previous = dev::setCurrentReachabilityProvider(provider);
    auto shared = MyReachability::sharedMyReachability();
    EXPECT_EQ(MyReachability::existingSharedReachability(), shared);
    EXPECT_TRUE(shared->usingWWAN());
    EXPECT_FALSE(shared->usingWiFi());
    EXPECT_TRUE(MyReachability::isConnectedToNetwork());

    // The shared object is not created anew: it must answer from the flags as they are at each
    // call.
    provider->setFlags(flag::Reachable | flag::ConnectionRequired);
    EXPECT_FALSE(MyReachability::isConnectedToNetwork());
    EXPECT_TRUE(shared->connectionRequired());

    provider->setFlags(flag::Reachable);
    EXPECT_TRUE(shared->usingWiFi());
    EXPECT_TRUE(MyReachability::isConnectedToNetwork());
    EXPECT_EQ(MyReachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), NotReachable);

    // No flags at all, as opposed to flags of 0, must read as not reachable, and not as a
    // connection that is required.
    provider->setFlags(std::nullopt);
    EXPECT_EQ(shared->currentReachabilityStatus(), NotReachable);
    EXPECT_FALSE(shared->connectionRequired());
    EXPECT_FALSE(MyReachability::isConnectedToNetwork());
    dev::setCurrentReachabilityProvider(previous);
}

} // namespace
} // namespace tessaly
