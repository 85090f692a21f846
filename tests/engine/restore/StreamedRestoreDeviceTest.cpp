// The restore decodes and decrypts a kind's parts in the program, in place of openssl's stage: the same bytes as
// openssl gives for every text it took, a failure for every text it refused, whatever the pieces the text arrives in;
// and a kind whose parts fail there is reported as openssl's failure was.
#include "RestoreTestSupport.h"

#include "engine/IndexedDataRestoreOperation.h"
#include "fnd/values/Base64.h"
#include "model/FileCipher.h"
#include "model/cipher/CipherTestSupport.h"

#include <random>

namespace tessaly::testing {
namespace {

constexpr char kPassphrase[] = "a passphrase of the test";
constexpr char kDigest[] = "md5";

std::string randomBytes(size_t count, std::mt19937& random) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

void writeBinary(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What openssl makes of `text`: its plain form, or none when it refuses it.
std::optional<std::string> opensslDecrypts(const std::string& text, const std::string& passphrase) {
    writeBinary("/tmp/stream.pass", passphrase);
    writeBinary("/tmp/stream.enc", text);
    const int status = std::system(("openssl enc -d -a -salt -aes-256-cbc -md " + std::string(kDigest) +
                                    " -pass file:/tmp/stream.pass -in /tmp/stream.enc -out /tmp/stream.out 2>/dev/null")
                                       .c_str());
    if (status != 0) return std::nullopt;
    return readBinary("/tmp/stream.out");
}

std::string opensslEncrypts(const std::string& plain) {
    writeBinary("/tmp/stream.pass", kPassphrase);
    writeBinary("/tmp/stream.plain", plain);
    sh(std::string("openssl enc -e -a -salt -aes-256-cbc -md ") + kDigest +
       " -pass file:/tmp/stream.pass -in /tmp/stream.plain -out /tmp/stream.enc 2>/dev/null");
    return readBinary("/tmp/stream.enc");
}

// The stream's plain form of `text` fed in pieces of `piece` bytes; none when it fails.
std::optional<std::string> streamDecrypts(const std::string& text, const std::string& passphrase, size_t piece) {
    return cipher_testing::decryptedInPieces(passphrase, kDigest, text, piece);
}

TEST(DecryptingStream, GivesWhatOpensslGivesAndFailsWhereItFails) {
    std::mt19937 random(58);
    struct Text {
        std::string name;
        std::string text;
        std::string passphrase = kPassphrase;
    };
    std::vector<Text> texts;
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{48}, size_t{1000},
                        size_t{(3u << 20) + 7}}) {
        texts.push_back({"plain of " + std::to_string(size) + " bytes", opensslEncrypts(randomBytes(size, random))});
    }
    const std::string text = opensslEncrypts(randomBytes(5000, random));
    std::string badCharacter = text;
    badCharacter[text.size() / 2] = '*';
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    texts.push_back({"a character outside Base64", badCharacter});
    texts.push_back({"cut inside a line", text.substr(0, text.size() / 2 + 5)});
    texts.push_back({"cut at a line end", text.substr(0, 65 * 40)});
    texts.push_back({"lines ended by CR LF", crlf});
    texts.push_back({"no salted header", "VGhpcyBpcyBub3QgZW5jcnlwdGVkIGF0IGFsbCwgbm90IGV2ZW4gYSBsaXR0bGUu\n"});
    texts.push_back({"another passphrase", text, "another passphrase"});
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        const std::optional<std::string> expected = opensslDecrypts(t.text, t.passphrase);
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{65}, size_t{4096}, t.text.size() + 1}) {
            SCOPED_TRACE(piece);
            const std::optional<std::string> streamed = streamDecrypts(t.text, t.passphrase, piece);
            ASSERT_EQ(streamed.has_value(), expected.has_value());
            if (expected) {
                EXPECT_TRUE(*streamed == *expected);
            }
        }
    }
}

TEST(Base64StreamDecoder, DecodesAnyPiecesAsTheWholeTextDecodes) {
    std::mt19937 random(4648);
    std::vector<std::string> texts = {"", "QQ==", "QUI=", "QUJD", "QQ", "QUI", "Q", "QQ=", "QQ==QQ==", "Q=Q=", "QU*D",
                                      " Q U J D \n", "QUJD\r\n\r\nQUJD"};
    for (int i = 0; i < 20; ++i) {
        std::string text = fnd::base64Encode(randomBytes(random() % 300, random));
        std::string lines;
        for (size_t at = 0; at < text.size(); at += 64) lines += text.substr(at, 64) + "\n";
        texts.push_back(lines);
        if (!lines.empty()) {
            lines[random() % lines.size()] = "=\n *"[random() % 4];
            texts.push_back(lines);
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::optional<std::string> whole = fnd::base64Decode(text);
        for (size_t piece : {size_t{1}, size_t{3}, size_t{65}, text.size() + 1}) {
            fnd::Base64StreamDecoder decoder;
            std::string out;
            bool good = true;
            for (size_t at = 0; good && at < text.size(); at += piece) good = decoder.put(text.substr(at, piece), out);
            good = good && decoder.finish(out);
            ASSERT_EQ(good, whole.has_value()) << piece;
            if (whole) {
                EXPECT_EQ(out, *whole) << piece;
            }
        }
    }
}

class StreamedRestoreTest : public RestoreTest {};

// The member check reads only the headers, so a text damaged inside a file's data passes it; the stream then fails
// where openssl's stage did, and the kind is reported not restored as it was.
TEST_F(StreamedRestoreTest, AKindWhoseTextFailsInsideAFileIsReportedAsOpensslsFailureWas) {
    sh("rm -rf /var/mobile/Library/Notes && mkdir -p /var/mobile/Library/Notes && "
       "head -c 200000 /dev/urandom > /var/mobile/Library/Notes/attachment.bin");
    auto session = makeCurrentSession();
    session->setHasNotesData(true);
    session->setEncryptionKey(std::string("0A1B2C"));
    sh("tar -cf /tmp/damaged.tar -C / var/mobile/Library/Notes");
    ASSERT_TRUE(FileCipher::fromSettings().encryptFileAtPath("/tmp/damaged.tar"));
    std::string text = readBinary("/tmp/damaged.tar");
    // Halfway through the attachment's data, far from any header.
    text[text.size() / 2] = '*';
    writeBinary("/tmp/damaged.tar", text);
    storeArchive(*session, "NOTES", "/tmp/damaged.tar", 64 * 1024);
    sh("rm -rf /var/mobile/Library/Notes");

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);

    ASSERT_EQ(step->problems().size(), 1u);
    EXPECT_EQ(step->problems().front().item, "Notes");
    EXPECT_EQ(step->problems().front().reason, RestoreReason::NotWritten);
    EXPECT_THAT(step->errorMsg(), ::testing::HasSubstr("couldn't unpack <Notes.tbz> (status 1)"));
    // The parts and the pipe are gone from the temporary folder.
    for (const auto& entry : fs::directory_iterator(Supervisor::sharedSupervisor().temporaryDirectory())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("NOTES") || name.starts_with("tessaly-feed-")) << name;
    }
}

} // namespace
} // namespace tessaly::testing
