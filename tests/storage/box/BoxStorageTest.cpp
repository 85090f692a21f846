// The conformance suite on the Box backend and its fake.
#include "BoxTestAccount.h"
#include "StorageConformance.h"

#include "core/Supervisor.h"

namespace tessaly::testing {

namespace {

class BoxStorageFixture : public StorageBackendFixture {
public:
    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        fake_ = startBoxFake();
        return makeBoxBackend(*fake_);
    }
    bool storedEntryExists(const std::string& path) override { return fake_->idOf(at(path)).has_value(); }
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
        // Exactly that name: the fake itself compares names with case ignored.
        const auto names = fake_->childNames("Tessaly");
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    int32_t expectedUploadLimit() const override { return BoxHelper::kUploadLimitMiB; }

private:
    static std::string at(const std::string& path) { return boxDeviceFolderPath() + "/" + path; }
    std::unique_ptr<BoxServiceFake> fake_;
};

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(Box, [] { return std::make_unique<BoxStorageFixture>(); });

} // namespace tessaly::testing
