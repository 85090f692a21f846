// The conformance suite on the ownCloud backend against two WebDAV servers with their own slash and escaping
// habits: Apache (mod_dav) and nginx (dav with dav-ext).
#include "FolderOutOfReach.h"
#include "OwnCloudTestAccount.h"
#include "StorageConformance.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "storage/DeviceFolderName.h"

namespace fs = std::filesystem;

namespace tessaly::testing {

namespace {

// Drives the backend over HTTP but looks at and plants its files straight on disk, below the
// server's document root, so the checks do not rest on the code under test. Whatever uses at() or
// the document root needs makeBackend() to have run, since server_ is null before it.
class OwnCloudStorageFixture : public StorageBackendFixture {
public:
    explicit OwnCloudStorageFixture(WebDavServerKind kind) : kind_(kind) {}
    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        // The options read: TLS on, a certificate of the test CA, then the kind. A second call
        // builds the new server before the old one is stopped.
        server_ = std::make_unique<WebDavTestServer>(WebDavTestServerOptions{true, false, kind_});
        return makeOwnCloudBackend(*server_);
    }
    bool storedEntryExists(const std::string& path) override { return fs::exists(at(path)); }
    std::optional<std::string> storedFileContents(const std::string& path) override { return readFile(at(path)); }
    void storeFile(const std::string& path, const std::string& bytes) override { writeFile(at(path), bytes); }
    bool hasDeviceFolders() const override { return true; }
    std::string deviceFolderName() const override { return Supervisor::sharedSupervisor().deviceName(); }
    void storeOtherDeviceFolder(const std::string& name) override {
        writeFile(server_->documentRoot() + "/Tessaly/" + ::tessaly::deviceFolderName(name) +
                      "/2016-01-01_10~00~00.tessarc",
                  "other");
    }
    bool otherDeviceFolderExists(const std::string& name) override {
        return fs::is_directory(server_->documentRoot() + "/Tessaly/" + ::tessaly::deviceFolderName(name));
    }
    // Renames on disk and not by a WebDAV request. The error_code form turns a failure, such as a
    // missing folder, into false instead of an exception.
    bool renameDeviceFolderTo(const std::string& name) override {
        std::error_code failed;
        fs::rename(ownCloudDeviceFolder(*server_),
                   server_->documentRoot() + "/Tessaly/" + ::tessaly::deviceFolderName(name), failed);
        return !failed;
    }
    int32_t expectedUploadLimit() const override { return OwnCloudHelper::kUploadLimitMiB; }
    bool breakStorage() override {
        outOfReach_.breakAt(ownCloudDeviceFolder(*server_));
        return true;
    }
    // Undoes both ways of breaking the storage. On nginx refuseRequests() does nothing and answers
    // false, so its result is dropped.
    void mendStorage() override {
        outOfReach_.mend();
        (void)server_->refuseRequests(0);
    }
    bool refuseRequests(int status) override { return server_->refuseRequests(status); }
    // Before makeBackend() the answer is -1, the same as for a server that cannot count.
    int64_t requestCount() const override { return server_ ? server_->requestCount() : -1; }

private:
    std::string at(const std::string& path) const { return ownCloudDeviceFolder(*server_) + "/" + path; }
    WebDavServerKind kind_;
    std::unique_ptr<WebDavTestServer> server_;
    // Declared after server_ and so destroyed before it, while the server's temporary folder still
    // exists.
    FolderOutOfReach outOfReach_;
};

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(OwnCloudApache,
                                [] { return std::make_unique<OwnCloudStorageFixture>(WebDavServerKind::Apache); });
INSTANTIATE_STORAGE_CONFORMANCE(OwnCloudNginx,
                                [] { return std::make_unique<OwnCloudStorageFixture>(WebDavServerKind::Nginx); });

} // namespace tessaly::testing
