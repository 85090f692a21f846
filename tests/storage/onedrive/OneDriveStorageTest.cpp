// The conformance suite on the OneDrive backend and its fake. Files lie on the service under their names and ".pdf".
#include "OneDriveTestAccount.h"
#include "StorageConformance.h"

#include "core/Supervisor.h"

#include <algorithm>

namespace tessaly::testing {

namespace {

class OneDriveStorageFixture : public StorageBackendFixture {
public:
    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        fake_ = startOneDriveFake();
        return makeSkyDriveBackend();
    }
    bool storedEntryExists(const std::string& path) override {
        return fake_->exists(at(path)) || fake_->exists(at(path) + kSkyDriveUploadSuffix);
    }
    std::optional<std::string> storedFileContents(const std::string& path) override {
        return fake_->fileContents(at(path) + kSkyDriveUploadSuffix);
    }
    void storeFile(const std::string& path, const std::string& bytes) override {
        fake_->putFile(at(path) + kSkyDriveUploadSuffix, bytes);
    }
    bool hasDeviceFolders() const override { return true; }
    std::string deviceFolderName() const override { return Supervisor::shared().deviceName(); }
    void storeOtherDeviceFolder(const std::string& name) override {
        fake_->putFile("Tessaly/" + name + "/2016-01-01_10~00~00.tessarc.pdf", "other");
    }
    bool otherDeviceFolderExists(const std::string& name) override {
        const auto names = fake_->childNames("Tessaly");
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    int32_t expectedUploadLimit() const override { return SkyDriveHelper::kUploadLimitMiB; }

private:
    static std::string at(const std::string& path) { return onedriveDeviceFolderPath() + "/" + path; }
    std::unique_ptr<OneDriveServiceFake> fake_;
};

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(OneDrive, [] { return std::make_unique<OneDriveStorageFixture>(); });

} // namespace tessaly::testing
