// The conformance suite on the Google Drive backend and its fake.
#include "GDriveTestAccount.h"
#include "StorageConformance.h"

#include "core/Supervisor.h"

#include <algorithm>

namespace tessaly::testing {

namespace {

class GDriveStorageFixture : public StorageBackendFixture {
public:
    ~GDriveStorageFixture() override { settleGDriveBackends(); }
    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        fake_ = startGDriveFake();
        return makeGDriveBackend();
    }
    bool storedEntryExists(const std::string& path) override { return fake_->exists(at(path)); }
    std::optional<std::string> storedFileContents(const std::string& path) override {
        return fake_->fileContents(at(path));
    }
    void storeFile(const std::string& path, const std::string& bytes) override { fake_->putFile(at(path), bytes); }
    bool hasDeviceFolders() const override { return true; }
    std::string deviceFolderName() const override { return Supervisor::shared().deviceName(); }
    void storeOtherDeviceFolder(const std::string& name) override {
        fake_->putFile("Tessaly/" + name + "/2016-01-01_10~00~00.tessarc", "other");
    }
    bool otherDeviceFolderExists(const std::string& name) override {
        const auto names = fake_->childNames("Tessaly");
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    int32_t expectedUploadLimit() const override { return GDriveHelper::kUploadLimitMiB; }

private:
    static std::string at(const std::string& path) { return gdriveDeviceFolderPath() + "/" + path; }
    std::unique_ptr<GoogleDriveServiceFake> fake_;
};

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(GoogleDrive, [] { return std::make_unique<GDriveStorageFixture>(); });

} // namespace tessaly::testing
