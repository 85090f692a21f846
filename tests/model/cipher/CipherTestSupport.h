#pragma once
// Shared by the cipher tests (inside a device): the real shell with the control centre's tool installation held
// back, and the settings put back after each test.
#include "model/CipherSettingKeys.h"
#include "model/FileCipher.h"

#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "fnd/values/Value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace tessaly::cipher_testing {

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every byte value, in an order that differs from block to block, so that a block dropped, doubled or moved shows.
inline std::string everyByte(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
}

// The plain text that the program's stream makes of `text` handed to it in pieces of `piece` bytes; none when it
// fails.
inline std::optional<std::string> decryptedInPieces(const std::string& passphrase, const std::string& digest,
                                                    std::string_view text, size_t piece) {
    // Made before the stream, so that it outlives the stream's thread, which appends to it.
    std::string plain;
    std::optional<DecryptingStream> stream = FileCipher(passphrase, digest).decryptingStream(digest);
    if (!stream) return std::nullopt;
    stream->sendTo([&](std::string_view bytes) {
        plain += bytes;
        return true;
    });
    for (size_t at = 0; at < text.size(); at += piece) {
        if (!stream->put(text.substr(at, piece))) return std::nullopt;
    }
    if (!stream->finish()) return std::nullopt;
    return plain;
}

inline void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class CipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        dev::setCurrentShellRunner(shell_);
    }
    void TearDown() override {
        for (const char* key : {kPasswordTokenKeyKey, kPasswordTokenIVKey, kFileCipherPassphraseKey, kFileCipherDigestKey})
            Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), key);
        dev::setCurrentShellRunner(nullptr);
    }
    static void setSetting(const char* key, const std::string& value) {
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(value), key);
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
};

} // namespace tessaly::cipher_testing
