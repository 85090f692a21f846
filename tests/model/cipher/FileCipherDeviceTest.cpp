// The file cipher with the device's real openssl: round trips byte for byte with either digest, files written by
// the command line and read by it, files that were never encrypted, and the passphrase kept off every command
// line while openssl runs.
#include "CipherTestSupport.h"

#include "model/FileCipher.h"

#include "dev/ShellText.h"
#include "fnd/text/Format.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr char kPassphrase[] = "a-passphrase-that-never-shows-7F3A9C";

using cipher_testing::readAll;
using cipher_testing::writeAll;

using cipher_testing::everyByte;

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether decrypting, with the key openssl derives by md5, what openssl encrypts with the sha256 key under this
// salt ends in a valid padding: the wrong digest then "succeeds" with garbage.
bool md5KeyAcceptsSha256File(const std::string& plain, const unsigned char (&salt)[8]) {
    const auto derive = [&](const EVP_MD* digest, unsigned char (&key)[32], unsigned char (&iv)[16]) {
        EVP_BytesToKey(EVP_aes_256_cbc(), digest, salt, reinterpret_cast<const unsigned char*>(kPassphrase),
                       static_cast<int>(std::strlen(kPassphrase)), 1, key, iv);
    };
    unsigned char key[32], iv[16];
    std::string cipherText(plain.size() + 32, '\0');
    int length = 0, last = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    derive(EVP_sha256(), key, iv);
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv);
    auto* out = reinterpret_cast<unsigned char*>(cipherText.data());
    EVP_EncryptUpdate(context, out, &length, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, out + length, &last);
    cipherText.resize(static_cast<size_t>(length + last));
    derive(EVP_md5(), key, iv);
    std::string ignored(cipherText.size() + 32, '\0');
    auto* plainOut = reinterpret_cast<unsigned char*>(ignored.data());
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_DecryptUpdate(context, plainOut, &length, out, static_cast<int>(cipherText.size()));
    const bool accepted = EVP_DecryptFinal_ex(context, plainOut + length, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    return accepted;
}

// The first salt, as openssl's -S wants it, under which the md5 key does (or does not) accept the sha256 file.
std::string saltWhereMd5Accepts(const std::string& plain, bool accepts) {
    for (unsigned counter = 1;; ++counter) {
        unsigned char salt[8] = {0x5A, 0x17, 0, 0, static_cast<unsigned char>(counter >> 24),
                                 static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 8),
                                 static_cast<unsigned char>(counter)};
        if (md5KeyAcceptsSha256File(plain, salt) != accepts) continue;
        char hex[17];
        for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", salt[i]);
        return hex;
    }
}

class FileCipherTest : public cipher_testing::CipherTest {
protected:
    void SetUp() override {
        CipherTest::SetUp();
        // Outside the temporary folder, on another file system than it.
        folder_ = "/var/root/cipher-test";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "archive.tar";
        passphraseFile_ = folder_.parent_path() / "cipher-test-passphrase";
        writeAll(passphraseFile_, kPassphrase);
        temporaryBefore_ = entriesOf(Supervisor::sharedSupervisor().temporaryDirectory());
    }
    void TearDown() override {
        fs::remove_all(folder_);
        fs::remove(passphraseFile_);
        CipherTest::TearDown();
    }

    // The real command line, as a user would type it.
    int openssl(const std::string& options, const fs::path& in, const fs::path& out) const {
        return dev::SystemShellRunner().run(fnd::format("openssl enc %@ -a -salt -aes-256-cbc -in %@ -pass file:%@ -out %@ 2>/dev/null",
                                                        options, dev::shellQuote(in.string()),
                                                        dev::shellQuote(passphraseFile_.string()),
                                                        dev::shellQuote(out.string())));
    }

    // What "openssl enc -e -a -salt -aes-256-cbc -md sha256" writes, with the salt chosen: the command line leaves
    // the salted header out when given the salt, so it is put in front here.
    void encryptWithSalt(const fs::path& plain, const std::string& saltHex) const {
        const fs::path raw = folder_.parent_path() / "cipher-test-raw";
        std::string header = "Salted__";
        for (size_t i = 0; i < saltHex.size(); i += 2) header.push_back(static_cast<char>(std::stoi(saltHex.substr(i, 2), nullptr, 16)));
        writeAll(raw, header);
        ASSERT_EQ(dev::SystemShellRunner().run(fnd::format(
                      "openssl enc -e -md sha256 -S %@ -aes-256-cbc -in %@ -pass file:%@ >> %@ 2>/dev/null && "
                      "openssl base64 -in %@ -out %@",
                      saltHex, dev::shellQuote(plain.string()), dev::shellQuote(passphraseFile_.string()),
                      dev::shellQuote(raw.string()), dev::shellQuote(raw.string()), dev::shellQuote(file_.string()))),
                  0);
        fs::remove(raw);
    }

    // Nothing is left beside the file or in the temporary folder.
    void expectNoLeftovers() const {
        EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"archive.tar"});
        EXPECT_EQ(entriesOf(Supervisor::sharedSupervisor().temporaryDirectory()), temporaryBefore_);
    }

    fs::path folder_;
    fs::path file_;
    fs::path passphraseFile_;
    std::vector<std::string> temporaryBefore_;
};

TEST_F(FileCipherTest, RoundTripsByteForByteWithEitherDigest) {
    const std::string original = everyByte(200 * 1024 + 13);
    for (const char* digest : {"md5", "sha256"}) {
        SCOPED_TRACE(digest);
        writeAll(file_, original);
        const FileCipher cipher(kPassphrase, digest);
        ASSERT_TRUE(cipher.encryptFileAtPath(file_.string()));
        const std::string encrypted = readAll(file_);
        EXPECT_TRUE(encrypted.starts_with("U2FsdGVkX1"));
        EXPECT_NE(encrypted.find('\n'), encrypted.size() - 1) << "Base64 in lines";
        expectNoLeftovers();
        ASSERT_TRUE(cipher.decryptFileAtPath(file_.string()));
        EXPECT_EQ(readAll(file_), original);
        expectNoLeftovers();
    }
}

TEST_F(FileCipherTest, ReadsAndWritesWhatTheCommandLineDoes) {
    const std::string original = "cydiaApps.txt\tpackages\n" + everyByte(5000);
    const fs::path plain = folder_.parent_path() / "cipher-test-plain";
    writeAll(plain, original);
    const FileCipher cipher(kPassphrase, "md5");

    // The device's own openssl with its digest, and a newer one with sha256: both read back with the md5 setting.
    // (The salt is one under which the md5 key refuses the sha256 file, as it does for 255 salts in 256.)
    ASSERT_EQ(openssl("-e -md md5", plain, file_), 0);
    ASSERT_TRUE(cipher.decryptFileAtPath(file_.string()));
    EXPECT_EQ(readAll(file_), original);
    encryptWithSalt(plain, saltWhereMd5Accepts(original, false));
    ASSERT_TRUE(cipher.decryptFileAtPath(file_.string()));
    EXPECT_EQ(readAll(file_), original);

    // Under the other salts the md5 key gives garbage with a valid padding; the caller's judgement of the content
    // makes the next digest try.
    encryptWithSalt(plain, saltWhereMd5Accepts(original, true));
    const std::string ambiguous = readAll(file_);
    ASSERT_TRUE(cipher.decryptFileAtPath(file_.string()));
    ASSERT_NE(readAll(file_), original) << "the fixture's salt no longer fools the md5 key";
    writeAll(file_, ambiguous);
    const auto isPackageList = [](const std::string& candidate) {
        return readAll(candidate).starts_with("cydiaApps.txt\t");
    };
    ASSERT_TRUE(cipher.decryptFileAtPath(file_.string(), isPackageList));
    EXPECT_EQ(readAll(file_), original);

    // Ours reads with the plain command line, given the passphrase and the digest.
    writeAll(file_, original);
    ASSERT_TRUE(cipher.encryptFileAtPath(file_.string()));
    const fs::path decrypted = folder_.parent_path() / "cipher-test-decrypted";
    EXPECT_EQ(openssl("-d -md md5", file_, decrypted), 0);
    EXPECT_EQ(readAll(decrypted), original);
    fs::remove(decrypted);
    fs::remove(plain);
}

// The decryption stage of a pipeline reads the very format the program writes: the encrypted length is known from the
// plain one, and the digest of a file written by the program or by openssl is found from its first lines, so that a
// stream is decrypted in one pass.
TEST_F(FileCipherTest, StagesSpeakTheFileFormat) {
    const FileCipher cipher(kPassphrase, "md5");
    const fs::path plain = folder_.parent_path() / "cipher-test-plain";
    const fs::path other = folder_.parent_path() / "cipher-test-other";
    const auto run = [](const std::string& command) { return dev::SystemShellRunner().run(command); };
    const auto startsWithOriginal = [](const std::string& original) {
        return [prefix = original.substr(0, 16)](std::string_view head) { return head.starts_with(prefix); };
    };
    for (const size_t length : {size_t{0}, size_t{15}, size_t{16}, size_t{47}, size_t{48}, size_t{100000}}) {
        SCOPED_TRACE(length);
        const std::string original = "cydiaApps.txt\t" + everyByte(length);
        writeAll(plain, original);
        writeAll(file_, original);
        ASSERT_TRUE(cipher.encryptFileAtPath(file_.string()));
        EXPECT_EQ(fs::file_size(file_), FileCipher::encryptedSize(original.size()));
        ASSERT_TRUE(cipher.decryptFileAtPath(file_.string()));
        EXPECT_EQ(readAll(file_), original);

        ASSERT_TRUE(cipher.encryptFileAtPath(file_.string()));
        const auto digest = cipher.digestOfEncryptedHead(readAll(file_).substr(0, 1024), startsWithOriginal(original));
        ASSERT_EQ(digest, std::optional<std::string>("md5"));
        auto decrypt = cipher.decryptionStage(*digest);
        ASSERT_TRUE(decrypt);
        ASSERT_EQ(run(fnd::format("%@ < %@ > %@", decrypt->command(), dev::shellQuote(file_.string()),
                                  dev::shellQuote(other.string()))),
                  0);
        EXPECT_EQ(readAll(other), original);
    }
    // A newer openssl's file (sha256) is found under the fallback digest; plain text under none.
    const std::string original = "cydiaApps.txt\t" + everyByte(3000);
    writeAll(plain, original);
    ASSERT_EQ(openssl("-e -md sha256", plain, file_), 0);
    EXPECT_EQ(cipher.digestOfEncryptedHead(readAll(file_), startsWithOriginal(original)),
              std::optional<std::string>("sha256"));
    EXPECT_EQ(cipher.digestOfEncryptedHead(original, startsWithOriginal(original)), std::nullopt);
    EXPECT_EQ(cipher.digestOfEncryptedHead("U2FsdGVkX1", startsWithOriginal(original)), std::nullopt);
    // A stage's passphrase file goes with the stage.
    writeAll(file_, original);
    cipher.decryptionStage("md5").reset();
    expectNoLeftovers();
    fs::remove(plain);
    fs::remove(other);
}

// The plain form read at any offset from the encrypted text, as the restore reads an archive's headers from its
// encrypted parts: every slice equals the original's, the length comes from the padding, and a text that is not laid
// out as openssl writes it is refused.
TEST_F(FileCipherTest, ReadsThePlainFormAtAnyOffset) {
    const FileCipher cipher(kPassphrase, "md5");
    const std::string original = everyByte(100000);
    writeAll(file_, original);
    ASSERT_TRUE(cipher.encryptFileAtPath(file_.string()));
    const std::string text = readAll(file_);
    const auto readText = [&text](uint64_t offset, char* data, size_t length) {
        if (offset + length > text.size()) return false;
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(offset), length, data);
        return true;
    };
    auto reader = cipher.openEncrypted(readText, text.size(), "md5");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->plainSize(), std::optional<uint64_t>(original.size()));
    const std::pair<uint64_t, size_t> slices[] = {{0, 512}, {1, 15}, {15, 2}, {16, 16}, {4095, 1025},
                                                  {47, 49}, {99488, 512}, {99999, 1}, {0, 100000}};
    for (const auto& [offset, length] : slices) {
        SCOPED_TRACE(offset);
        std::string slice(length, '\0');
        ASSERT_TRUE(reader->readAt(offset, slice.data(), length));
        EXPECT_EQ(slice, original.substr(offset, length));
    }
    std::string past(2, '\0');
    EXPECT_FALSE(reader->readAt(99999, past.data(), 2));

    // The other digest gives no valid padding here; a text whose lines were rewrapped is refused.
    auto wrong = cipher.openEncrypted(readText, text.size(), "sha256");
    if (wrong) {
        EXPECT_NE(wrong->plainSize(), std::optional<uint64_t>(original.size()));
    }
    std::string rewrapped;
    for (char c : text) {
        if (c != '\n') rewrapped += c;
    }
    rewrapped += '\n';
    const auto readRewrapped = [&rewrapped](uint64_t offset, char* data, size_t length) {
        if (offset + length > rewrapped.size()) return false;
        std::copy_n(rewrapped.begin() + static_cast<std::ptrdiff_t>(offset), length, data);
        return true;
    };
    auto refused = cipher.openEncrypted(readRewrapped, rewrapped.size(), "md5");
    std::string head(512, '\0');
    EXPECT_TRUE(!refused || !refused->readAt(0, head.data(), head.size()));
}

TEST_F(FileCipherTest, LeavesFilesItCannotDecryptUnchanged) {
    const std::string contents[] = {"", "plain text of a note\n", "QmFzZTY0IGJ1dCBub3QgZW5jcnlwdGVk\n"};
    const FileCipher cipher(kPassphrase, "md5");
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        writeAll(file_, content);
        EXPECT_FALSE(cipher.decryptFileAtPath(file_.string()));
        EXPECT_EQ(readAll(file_), content);
        expectNoLeftovers();
    }
}

TEST_F(FileCipherTest, FailsWithoutRunningAnythingForWhatIsNoFileOrNoDigest) {
    fs::create_directories(folder_ / "folder");
    EXPECT_FALSE(FileCipher(kPassphrase, "md5").encryptFileAtPath((folder_ / "missing").string()));
    EXPECT_FALSE(FileCipher(kPassphrase, "md5").encryptFileAtPath((folder_ / "folder").string()));
    fs::remove(folder_ / "folder");
    writeAll(file_, "data");
    EXPECT_FALSE(FileCipher(kPassphrase, "md5; touch /var/root/owned").encryptFileAtPath(file_.string()));
    EXPECT_TRUE(shell_->commandsContaining("openssl").empty());
    EXPECT_EQ(readAll(file_), "data");
    expectNoLeftovers();
}

TEST_F(FileCipherTest, TakesPassphraseAndDigestFromTheSettings) {
    setSetting(kFileCipherPassphraseKey, "a passphrase of the settings");
    setSetting(kFileCipherDigestKey, "sha256");
    writeAll(passphraseFile_, "a passphrase of the settings");
    writeAll(file_, "settings");
    ASSERT_TRUE(FileCipher::fromSettings().encryptFileAtPath(file_.string()));
    const fs::path decrypted = folder_.parent_path() / "cipher-test-decrypted";
    EXPECT_EQ(openssl("-d -md sha256", file_, decrypted), 0);
    EXPECT_EQ(readAll(decrypted), "settings");
    fs::remove(decrypted);
}

// The command lines of every process in the device, while `running` is set; whether openssl was among them.
struct CommandLineWatch {
    std::atomic<bool> running{true};
    bool sawOpenssl = false;
    std::vector<std::string> withPassphrase;

    void watch() {
        while (running) {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::string line = readAll(entry.path() / "cmdline");
                std::replace(line.begin(), line.end(), '\0', ' ');
                if (line.starts_with("openssl ")) sawOpenssl = true;
                if (line.find(kPassphrase) != std::string::npos) withPassphrase.push_back(line);
            }
        }
    }
};

TEST_F(FileCipherTest, KeepsThePassphraseOffEveryCommandLine) {
    writeAll(file_, everyByte(48u << 20));
    const FileCipher cipher(kPassphrase, "md5");
    CommandLineWatch watch;
    std::thread watcher([&] { watch.watch(); });
    const bool encrypted = cipher.encryptFileAtPath(file_.string());
    const bool decrypted = cipher.decryptFileAtPath(file_.string());
    watch.running = false;
    watcher.join();
    EXPECT_TRUE(encrypted && decrypted);
    EXPECT_TRUE(watch.sawOpenssl);
    EXPECT_TRUE(watch.withPassphrase.empty()) << watch.withPassphrase.front();
    for (const std::string& command : shell_->commands()) EXPECT_EQ(command.find(kPassphrase), std::string::npos);
}

} // namespace
} // namespace tessaly
