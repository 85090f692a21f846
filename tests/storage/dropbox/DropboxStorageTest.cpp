// The conformance suite on the Dropbox backend and its fake.
#include "DropboxTestAccount.h"
#include "StorageConformance.h"

#include "core/Supervisor.h"

namespace tessaly::testing {

namespace {

class DropboxStorageFixture : public StorageBackendFixture {
public:
    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        fake_ = startDropboxFake();
        return makeDropboxBackend();
    }
    bool storedEntryExists(const std::string& path) override { return fake_->exists(at(path)); }
    std::optional<std::string> storedFileContents(const std::string& path) override {
        return fake_->fileContents(at(path));
    }
    void storeFile(const std::string& path, const std::string& bytes) override { fake_->putFile(at(path), bytes); }
    bool hasDeviceFolders() const override { return true; }
    std::string deviceFolderName() const override { return Supervisor::shared().deviceName(); }
    void storeOtherDeviceFolder(const std::string& name) override {
        fake_->putFile("/Tessaly/" + name + "/2016-01-01_10~00~00.tessarc", "other");
    }
    bool otherDeviceFolderExists(const std::string& name) override { return fake_->isFolder("/Tessaly/" + name); }
    int32_t expectedUploadLimit() const override { return DropboxHelper::kUploadLimitMiB; }

private:
    static std::string at(const std::string& path) { return deviceFolderPath() + "/" + path; }
    std::unique_ptr<DropboxServiceFake> fake_;
};

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(Dropbox, [] { return std::make_unique<DropboxStorageFixture>(); });

} // namespace tessaly::testing
