// The program's own encryption, held to the device's openssl: for every digest openssl takes and the sizes where
// blocks, Base64 lines and parts begin and end, the parts joined are byte for byte what "openssl enc -e -a" wrote
// for the same plain bytes (under the salt it drew), and they read back with "openssl enc -d -a" and with the
// program's own decryption.
#include "CipherTestSupport.h"

#include "model/PartWriter.h"
#include "model/FileCipher.h"

#include "dev/ShellRunner.h"
#include "fnd/text/Format.h"
#include "fnd/values/Base64.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr char kPassphrase[] = "a-passphrase-that-never-shows-7F3A9C";
constexpr uint64_t kMiB = 1024 * 1024;

// What "openssl enc -md" takes on the device (its default provider), each a value the digest setting may hold.
const char* const kDigests[] = {"md5",        "sha1",       "sha224",     "sha256",    "sha384",
                                "sha512",     "sha512-224", "sha512-256", "sha3-224",  "sha3-256",
                                "sha3-384",   "sha3-512",   "blake2s256", "blake2b512", "sm3",
                                "ripemd160",  "shake128",   "shake256",   "md5-sha1"};

using cipher_testing::readAll;
using cipher_testing::writeAll;

using cipher_testing::everyByte;

class PartWriterTest : public cipher_testing::CipherTest {
protected:
    void SetUp() override {
        CipherTest::SetUp();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeAll(folder_ / "pass", kPassphrase);
    }
    void TearDown() override {
        fs::remove_all(folder_);
        CipherTest::TearDown();
    }

    fs::path partPath(size_t index) const { return folder_ / ("PART-" + std::to_string(index)); }

    // Writes `plain` through the writer, handed over in pieces of uneven sizes, as a pipe hands them.
    // Without a digest the stream is cut as it is.
    PartWriterOutcome write(const std::string& plain, const std::string& digest, const std::string& salt,
                            uint64_t partBytes, size_t maximumParts = 1000) {
        std::optional<EncryptingStream> stream;
        if (!digest.empty()) {
            stream = FileCipher(kPassphrase, digest).encryptingStreamForTesting(salt);
            if (!stream) return {};
        }
        PartWriter writer(std::move(stream), partBytes, maximumParts,
                                   [&](size_t index) { return partPath(index).string(); });
        size_t at = 0, turn = 0;
        return writer.run([&](char* data, size_t capacity) -> std::optional<size_t> {
            const size_t uneven[] = {1, 4096, 65536, 47, 100000};
            const size_t take = std::min({capacity, plain.size() - at, uneven[turn++ % 5]});
            std::copy_n(plain.data() + at, take, data);
            at += take;
            return take;
        });
    }

    std::string joinedParts(size_t parts) const {
        std::string joined;
        for (size_t i = 0; i < parts; ++i) joined += readAll(partPath(i));
        return joined;
    }

    // What the device's openssl writes for `plain` with this digest, as the command line stands, and the salt it
    // drew (-S would give the salt, but openssl then leaves the salted header out).
    std::pair<std::string, std::string> opensslEncrypted(const std::string& plain, const std::string& digest) {
        writeAll(folder_ / "plain", plain);
        const int status = dev::SystemShellRunner().run(
            fnd::format("openssl enc -e -a -salt -aes-256-cbc -md %@ -pass file:%@ -in %@ -out %@ 2>/dev/null", digest,
                        (folder_ / "pass").string(), (folder_ / "plain").string(), (folder_ / "expected").string()));
        EXPECT_EQ(status, 0) << digest;
        const std::string text = readAll(folder_ / "expected");
        const std::optional<std::string> head = fnd::base64Decode(text.substr(0, 24));
        if (!head || !head->starts_with("Salted__")) {
            ADD_FAILURE() << "no salted header from openssl";
            return {};
        }
        return {text, head->substr(8, 8)};
    }

    std::string opensslDecrypted(const std::string& text, const std::string& digest) {
        writeAll(folder_ / "text", text);
        const int status = dev::SystemShellRunner().run(
            fnd::format("openssl enc -d -a -salt -aes-256-cbc -md %@ -pass file:%@ -in %@ -out %@ 2>/dev/null", digest,
                        (folder_ / "pass").string(), (folder_ / "text").string(), (folder_ / "decrypted").string()));
        EXPECT_EQ(status, 0) << digest;
        return readAll(folder_ / "decrypted");
    }

    fs::path folder_ = "/tmp/encrypted-part-writer";
};

struct SizeCase {
    const char* name;
    uint64_t plainBytes;
    // The part's size, or 0 for the text's own size plus `partDelta` (one part exactly, one byte more, one less).
    uint64_t partBytes;
    int64_t partDelta = 0;
};

const SizeCase kSizes[] = {
    {"empty", 0, 20 * kMiB},
    {"one byte", 1, 20 * kMiB},
    {"a block less one", 15, 20 * kMiB},
    {"one block", 16, 20 * kMiB},
    {"a block and one", 17, 20 * kMiB},
    {"a Base64 line's bytes less one", 47, 20 * kMiB},
    {"a Base64 line's bytes", 48, 20 * kMiB},
    {"a Base64 line's bytes and one", 49, 20 * kMiB},
    {"one part less a byte of text", 5000, 0, -1},
    {"exactly one part of text", 5000, 0, 0},
    {"one part and a byte of text", 5000, 0, 1},
    {"a part's size less one", 20 * kMiB - 1, 20 * kMiB},
    {"a part's size and one", 20 * kMiB + 1, 20 * kMiB},
};

TEST_F(PartWriterTest, WritesWhatOpensslWritesForEveryDigestAndSize) {
    for (const char* digest : kDigests) {
        for (const SizeCase& size : kSizes) {
            SCOPED_TRACE(std::string(digest) + ", " + size.name);
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            writeAll(folder_ / "pass", kPassphrase);
            const std::string plain = everyByte(size.plainBytes);
            const auto [expected, salt] = opensslEncrypted(plain, digest);
            ASSERT_EQ(salt.size(), 8u);
            const uint64_t textBytes = FileCipher::encryptedSize(size.plainBytes);
            const uint64_t partBytes =
                size.partBytes ? size.partBytes : static_cast<uint64_t>(static_cast<int64_t>(textBytes) + size.partDelta);
            const PartWriterOutcome outcome = write(plain, digest, salt, partBytes);
            ASSERT_TRUE(outcome.written) << outcome.error;
            EXPECT_EQ(outcome.plainBytes, size.plainBytes);
            EXPECT_EQ(outcome.textBytes, textBytes);
            ASSERT_EQ(outcome.parts, (textBytes + partBytes - 1) / partBytes);
            for (size_t i = 0; i + 1 < outcome.parts; ++i) EXPECT_EQ(fs::file_size(partPath(i)), partBytes);
            EXPECT_FALSE(fs::exists(partPath(outcome.parts)));
            EXPECT_EQ((fs::status(partPath(0)).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

            const std::string joined = joinedParts(outcome.parts);
            ASSERT_TRUE(joined == expected) << "differs from openssl's text";
            // The wide rows are read back once for every digest below; the others by both readers here.
            if (size.plainBytes < kMiB) {
                EXPECT_TRUE(opensslDecrypted(joined, digest) == plain);
                EXPECT_TRUE(cipher_testing::decryptedInPieces(kPassphrase, digest, joined, joined.size()) == plain);
            }
        }
    }
}

TEST_F(PartWriterTest, AHundredMebibytesComeOutAsOpensslWritesThemAndReadBack) {
    for (const char* digest : {"md5", "sha256"}) {
        SCOPED_TRACE(digest);
        const std::string plain = everyByte(100 * kMiB);
        const auto [expected, salt] = opensslEncrypted(plain, digest);
        const PartWriterOutcome outcome = write(plain, digest, salt, 20 * kMiB);
        ASSERT_TRUE(outcome.written) << outcome.error;
        EXPECT_EQ(outcome.parts, 7u);
        const std::string joined = joinedParts(outcome.parts);
        EXPECT_TRUE(joined == expected);
        EXPECT_TRUE(opensslDecrypted(joined, digest) == plain);
        EXPECT_TRUE(cipher_testing::decryptedInPieces(kPassphrase, digest, joined, joined.size()) == plain);
        for (size_t i = 0; i < outcome.parts; ++i) fs::remove(partPath(i));
    }
}

// Without the cipher the parts are what split cuts from the same stream.
TEST_F(PartWriterTest, WithoutTheCipherThePartsAreWhatSplitCuts) {
    for (const uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{4095}, uint64_t{4096}, uint64_t{4097}, uint64_t{300000}}) {
        SCOPED_TRACE(length);
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "split");
        const std::string plain = everyByte(length);
        writeAll(folder_ / "plain", plain);
        ASSERT_EQ(dev::SystemShellRunner().run(fnd::format("cd %@ && split -b 4096 -d -a 3 - PART- < %@",
                                                           (folder_ / "split").string(), (folder_ / "plain").string())),
                  0);
        const PartWriterOutcome outcome = write(plain, "", "", 4096);
        ASSERT_TRUE(outcome.written) << outcome.error;
        EXPECT_EQ(outcome.textBytes, length);
        std::vector<std::string> expected;
        for (const auto& entry : fs::directory_iterator(folder_ / "split")) expected.push_back(readAll(entry.path()));
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> parts;
        for (size_t i = 0; i < outcome.parts; ++i) parts.push_back(readAll(partPath(i)));
        std::sort(parts.begin(), parts.end());
        // split writes nothing for an empty stream; the program writes no part either.
        EXPECT_TRUE(parts == expected);
    }
}

TEST_F(PartWriterTest, RefusesWhatOpensslRefuses) {
    // A digest the device's openssl does not offer, or no digest at all: no stream, as the command line fails.
    for (const char* digest : {"md4", "whirlpool", "not-a-digest", "sha256; rm -rf /", ""}) {
        SCOPED_TRACE(digest);
        EXPECT_FALSE(FileCipher(kPassphrase, digest).encryptingStreamForTesting(std::string(8, 'x')));
    }
    EXPECT_FALSE(FileCipher(kPassphrase, "md5").encryptingStreamForTesting("short"));
    // Two streams with the system's salt differ at once (their salts), and each reads back.
    std::string first, second;
    auto one = FileCipher(kPassphrase, "md5").encryptingStream();
    auto two = FileCipher(kPassphrase, "md5").encryptingStream();
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(one->finish(first) && two->finish(second));
    EXPECT_EQ(first.substr(0, 8), "Salted__");
    EXPECT_NE(first.substr(8, 8), second.substr(8, 8));
}

TEST_F(PartWriterTest, StopsAtThePartLimitAndAtAPartThatCannotBeMade) {
    const std::string plain = everyByte(10000);
    const std::string salt(8, '\x01');
    // The text needs four parts of 4,096 bytes; three are allowed.
    PartWriterOutcome outcome = write(plain, "md5", salt, 4096, 3);
    EXPECT_FALSE(outcome.written);
    EXPECT_TRUE(outcome.tooManyParts);
    EXPECT_FALSE(fs::exists(partPath(3)));

    // A part left by someone else is never written into.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    writeAll(partPath(1), "not ours");
    outcome = write(plain, "md5", salt, 4096);
    EXPECT_FALSE(outcome.written);
    EXPECT_FALSE(outcome.tooManyParts);
    EXPECT_NE(outcome.error.find("PART-1"), std::string::npos) << outcome.error;
    EXPECT_EQ(readAll(partPath(1)), "not ours");
}

} // namespace
} // namespace tessaly
