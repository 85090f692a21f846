/*
 * Joins a running FtpTestServer to the program's own FTP code: the server's address, login and CA
 * are written to the stored settings, and a backend made afterwards works from those. The fixture
 * does both in makeBackend(), while its file operations go straight to the served folder on disk,
 * past the protocol. Faults come in two ways, by putting the device's folder out of reach or by
 * injected replies, and mendStorage() ends both.
 */
#pragma once
// What the FTP tests share: storing a test server as the FTP setting, making the FTP backend on it, and the
// conformance fixture that looks into the server's folder from outside.
#include "FolderOutOfReach.h"
#include "FtpTestServer.h"
#include "StorageConformance.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "storage/DeviceFolderName.h"
#include "storage/ftp/FTPHelper.h"
#include "storage/ftp/FtpKeys.h"
#include "storage/ftp/FtpServerSettings.h"

#include <filesystem>
#include <memory>

namespace tessaly::testing {

// TLS follows from the CA file, which a server with an untrusted certificate has too, so the
// client tries TLS there and meets the bad certificate.
inline FtpServerSettings serverSettingsOf(const FtpTestServer& server, bool passive = true) {
    FtpServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::to_string(server.port());
    settings.login = FtpTestServer::kUser;
    settings.password = FtpTestServer::kPassword;
    settings.passive = passive;
    settings.useTLS = !server.caFile().empty();
    return settings;
}

// Stores the server as the FTP setting, trusting its CA.
inline void storeServer(const FtpTestServer& server, bool passive = true) {
    serverSettingsOf(server, passive).store();
    // Written for a server without TLS as well, as an empty value, so that an earlier server's CA
    // path is not left in the setting.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(
        server.caFile().empty() ? fnd::Value() : fnd::Value(server.caFile()), kFTPTrustedCAFile);
}

// A new FTP backend, made on a worker as a background caller would, so that it connects and scans before it returns.
inline std::shared_ptr<FTPHelper> makeFtpBackend() {
    std::shared_ptr<FTPHelper> helper;
    // The lambda fills the local variable by reference, so onWorker() must not return before it
    // has run.
    onWorker([&] { helper = FTPHelper::createFTPHelper(); });
    return helper;
}

inline std::filesystem::path deviceFolderOn(const FtpTestServer& server) {
    return std::filesystem::path(server.root()) / "Tessaly" /
           ::tessaly::deviceFolderName(Supervisor::sharedSupervisor().deviceName());
}

class FtpStorageFixture : public StorageBackendFixture {
public:
    explicit FtpStorageFixture(FtpTestServerOptions options = {}, bool passive = true)
        : server_(options), passive_(passive) {}

    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        // The settings must be stored first, because the backend connects while it is being made.
        storeServer(server_, passive_);
        Supervisor::sharedSupervisor().setStorageToFTP();
        auto helper = makeFtpBackend();
        EXPECT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        return helper;
    }
    bool storedEntryExists(const std::string& path) override {
        // symlink_status() does not follow links, so a link whose target is gone still counts as
        // an entry.
        return std::filesystem::exists(std::filesystem::symlink_status(at(path)));
    }
    std::optional<std::string> storedFileContents(const std::string& path) override { return readFile(at(path)); }
    void storeFile(const std::string& path, const std::string& bytes) override { writeFile(at(path), bytes); }
    bool hasDeviceFolders() const override { return true; }
    // This device as the operations name it: the phone's own name, whatever folder it becomes.
    std::string deviceFolderName() const override { return Supervisor::sharedSupervisor().deviceName(); }
    void storeOtherDeviceFolder(const std::string& name) override {
        // The qualified call reaches the free function; the bare name would find the member above,
        // which takes no argument.
        writeFile(rootFolder() / ::tessaly::deviceFolderName(name) / "2016-01-01_10~00~00.tessarc", "other");
    }
    bool otherDeviceFolderExists(const std::string& name) override {
        return std::filesystem::is_directory(rootFolder() / ::tessaly::deviceFolderName(name));
    }
    bool renameDeviceFolderTo(const std::string& name) override {
        std::error_code failed;
        // This changes the disk alone: at() still builds paths from the device's current name. A
        // failed rename, as when the device's folder does not exist, gives false instead of an
        // exception.
        std::filesystem::rename(deviceFolderOn(server_), rootFolder() / ::tessaly::deviceFolderName(name), failed);
        return !failed;
    }
    int32_t expectedUploadLimit() const override { return FTPHelper::kUploadLimit; }
    bool breakStorage() override {
        outOfReach_.breakAt(deviceFolderOn(server_));
        return true;
    }
    void mendStorage() override {
        outOfReach_.mend();
        // The empty reply ends an injected fault. The check is needed because answerRequestsWith()
        // throws for ProFTPD.
        if (server_.requestCount() >= 0) server_.answerRequestsWith({});
    }
    // The server's own replies for each fault.
    bool injectFault(Fault fault) override {
        // A negative count marks a server that takes no injected replies; false tells the caller
        // that the fault was not set.
        if (server_.requestCount() < 0) return false;
        server_.answerRequestsWith(faultReply(fault));
        return true;
    }
    int64_t requestCount() const override { return server_.requestCount(); }
    static std::string faultReply(Fault fault) {
        switch (fault) {
        case Fault::SignInRefused: return "530 Not logged in.";
        case Fault::StorageFull: return "552 Requested file action aborted. Exceeded storage allocation.";
        case Fault::NotFound: return "550 No such file or directory.";
        case Fault::NotAnswering: return "421 Service not available, closing control connection.";
        }
        return {};
    }

    FtpTestServer& server() { return server_; }

private:
    std::filesystem::path rootFolder() const { return std::filesystem::path(server_.root()) / "Tessaly"; }
    // The path must be relative, since joining an absolute one would drop the device's folder.
    std::filesystem::path at(const std::string& path) const { return deviceFolderOn(server_) / path; }

    FtpTestServer server_;
    bool passive_;
    // Declared after server_ and so destroyed before it, while the server's folder still exists.
    FolderOutOfReach outOfReach_;
};

} // namespace tessaly::testing
