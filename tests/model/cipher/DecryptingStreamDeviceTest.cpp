// The program's decryption of a long text, decoded on the caller's thread into pieces that another thread decrypts,
// held to the device's openssl: byte for byte its plain text, whatever the lengths where blocks, Base64 lines
// and the stream's own pieces begin and end, and however the text arrives; and a failure wherever openssl fails,
// a damage deep inside the text included.
#include "CipherTestSupport.h"

#include "model/FileCipher.h"

#include "dev/ShellRunner.h"
#include "fnd/text/Format.h"

#include <optional>

namespace tessaly {
namespace {

using cipher_testing::everyByte;
using cipher_testing::readAll;
using cipher_testing::writeAll;

constexpr char kPassphrase[] = "a-passphrase-that-never-shows-7F3A9C";
constexpr char kDigest[] = "sha256";
// The text the stream hands on at a time, and the plain bytes that fill it (its lines of 64 characters hold 48).
constexpr size_t kPieceText = size_t{512} << 10;
constexpr size_t kPiecePlain = kPieceText / 65 * 48;

class DecryptingStreamTest : public cipher_testing::CipherTest {
protected:
    // What the device's openssl makes of `text` with `options` ("-e" or "-d"); none when it refuses it.
    static std::optional<std::string> openssl(const std::string& options, const std::string& text,
                                              const std::string& passphrase = kPassphrase) {
        writeAll("/tmp/stream.pass", passphrase);
        writeAll("/tmp/stream.in", text);
        if (dev::SystemShellRunner().run(fnd::format("openssl enc %@ -a -salt -aes-256-cbc -md %@ -pass "
                                                     "file:/tmp/stream.pass -in /tmp/stream.in -out /tmp/stream.out "
                                                     "2>/dev/null",
                                                     options, kDigest)) != 0) {
            return std::nullopt;
        }
        return readAll("/tmp/stream.out");
    }

    static std::optional<std::string> streamed(const std::string& text, size_t piece,
                                               const std::string& passphrase = kPassphrase) {
        return cipher_testing::decryptedInPieces(passphrase, kDigest, text, piece);
    }
};

TEST_F(DecryptingStreamTest, GivesOpensslsPlainTextAtEveryAwkwardLength) {
    struct Length {
        const char* name;
        size_t plain;
    };
    const Length lengths[] = {
        {"empty", 0},
        {"one byte", 1},
        {"one block short of a byte", 15},
        {"one block", 16},
        {"the header's line", 31},
        {"a line short of a byte", 47},
        {"a line", 48},
        {"a line and a byte", 49},
        {"ten lines and a block", 480 + 16},
        {"a piece's text, to the line", kPiecePlain},
        {"a piece's text and a block", kPiecePlain + 16},
        {"a piece's text short of a block", kPiecePlain - 16},
        {"three pieces and a byte", 3 * kPiecePlain + 1},
        {"five mebibytes, past a piece's bounds", (size_t{5} << 20) + 17},
    };
    for (const Length& length : lengths) {
        SCOPED_TRACE(length.name);
        const std::string plain = everyByte(length.plain);
        const std::optional<std::string> text = openssl("-e", plain);
        ASSERT_TRUE(text);
        // Whole, a line at a time, across a line end, and pieces that straddle the stream's own.
        for (const size_t piece : {text->size() + 1, size_t{65}, size_t{66}, kPieceText - 1, kPieceText + 1}) {
            SCOPED_TRACE(piece);
            const std::optional<std::string> decrypted = streamed(*text, piece);
            ASSERT_TRUE(decrypted);
            EXPECT_TRUE(*decrypted == plain) << "differs from openssl's plain text";
        }
    }
    // A byte at a time, where the text is short.
    const std::string plain = everyByte(200);
    EXPECT_EQ(streamed(*openssl("-e", plain), 1), std::optional<std::string>(plain));
}

TEST_F(DecryptingStreamTest, FailsWhereOpensslFailsAndGivesWhatItGivesOtherwise) {
    const std::string text = *openssl("-e", everyByte(3 * kPiecePlain + 100));
    struct Case {
        const char* name;
        std::string text;
        std::string passphrase = kPassphrase;
    };
    std::vector<Case> cases;
    // A changed character deep inside changes two blocks and keeps the padding: openssl's garbage, to the byte.
    std::string changed = text;
    changed[2 * kPieceText + 1000] = changed[2 * kPieceText + 1000] == 'A' ? 'B' : 'A';
    cases.push_back({"a character changed in the third piece", changed});
    std::string bad = text;
    bad[2 * kPieceText + 1000] = '*';
    cases.push_back({"a character outside Base64 in the third piece", bad});
    cases.push_back({"cut at a piece's end", text.substr(0, 2 * kPieceText)});
    cases.push_back({"cut at a line end", text.substr(0, 65 * 9000)});
    cases.push_back({"cut inside the header", text.substr(0, 20)});
    cases.push_back({"another passphrase", text, "another passphrase"});
    cases.push_back({"no salted header", std::string(70000, 'Q') + "\n"});
    // Laid out otherwise than openssl writes, as it still reads: the quick way of whole lines does not apply.
    std::string characters;
    for (const char c : text) {
        if (c != '\n') characters += c;
    }
    const auto rewrapped = [&](size_t width, const std::string& end) {
        std::string lines;
        for (size_t at = 0; at < characters.size(); at += width) lines += characters.substr(at, width) + end;
        return lines;
    };
    cases.push_back({"lines of 76", rewrapped(76, "\n")});
    cases.push_back({"lines of 100 ended by a space and a line feed", rewrapped(100, " \n")});
    cases.push_back({"no line feed after the last line", text.substr(0, text.size() - 1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> expected = openssl("-d", c.text, c.passphrase);
        for (const size_t piece : {c.text.size() + 1, size_t{4096}}) {
            const std::optional<std::string> decrypted = streamed(c.text, piece, c.passphrase);
            ASSERT_EQ(decrypted.has_value(), expected.has_value()) << piece;
            if (expected) {
                EXPECT_TRUE(*decrypted == *expected) << piece;
            }
        }
    }
}

// A stream given up part way ends its thread, and its output is not called after that; an output that stops
// taking (its reader gone) ends the stream as refused, not as a bad text, and is never called again.
TEST_F(DecryptingStreamTest, AStreamLeftPartWayEndsAndAnOutputThatStopsTakingEndsIt) {
    const std::string original = everyByte(4 * kPiecePlain);
    const std::string text = *openssl("-e", original);
    for (const size_t handed : {size_t{0}, size_t{100}, kPieceText, 3 * kPieceText + 7}) {
        SCOPED_TRACE(handed);
        std::string plain;
        std::optional<DecryptingStream> stream = FileCipher(kPassphrase, kDigest).decryptingStream(kDigest);
        ASSERT_TRUE(stream);
        stream->sendTo([&](std::string_view bytes) {
            plain += bytes;
            return true;
        });
        ASSERT_TRUE(stream->put(std::string_view(text).substr(0, handed)));
        stream->stop();
        const std::string sent = plain;
        EXPECT_TRUE(original.starts_with(sent));
        stream.reset();
        EXPECT_EQ(plain.size(), sent.size());
    }
    for (const size_t taken : {size_t{0}, size_t{1}, kPiecePlain, original.size() - 1}) {
        SCOPED_TRACE(taken);
        std::string plain;
        int refusals = 0;
        std::optional<DecryptingStream> stream = FileCipher(kPassphrase, kDigest).decryptingStream(kDigest);
        ASSERT_TRUE(stream);
        stream->sendTo([&](std::string_view bytes) {
            if (refusals > 0 || plain.size() + bytes.size() > taken) {
                ++refusals;
                return false;
            }
            plain += bytes;
            return true;
        });
        bool whole = true;
        for (size_t at = 0; whole && at < text.size(); at += 65536) whole = stream->put(text.substr(at, 65536));
        whole = whole && stream->finish();
        stream->stop();
        EXPECT_FALSE(whole);
        EXPECT_TRUE(stream->refused());
        EXPECT_FALSE(stream->failed());
        EXPECT_EQ(refusals, 1);
        EXPECT_TRUE(original.starts_with(plain));
    }
}

} // namespace
} // namespace tessaly
