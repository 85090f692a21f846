#pragma once
// The conformance fixture of a web-service backend over its fake: every fake keeps its files by path under
// "Tessaly/<device>", so only where the device folder lies, what the backend adds to a stored name and the upload
// limit differ between services.
#include "StorageConformance.h"

#include "core/Supervisor.h"
#include "storage/DeviceFolderName.h"
#include "fakes/FakeHttpsServer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::testing {

struct ServiceFakeLayout {
    // The fake's path of this device's folder ("Tessaly/<device>", with a leading "/" where the service has one).
    std::function<std::string()> deviceFolderPath;
    // The backend's top folder on the fake, the parent of every device folder.
    std::string topFolder = "Tessaly";
    // What the backend appends to every name it stores (OneDrive keeps files as "<name>.pdf").
    std::string storedSuffix;
    int32_t uploadLimitMiB = 0;
};

template <class Fake>
class ServiceFakeFixture : public StorageBackendFixture {
public:
    static constexpr int kOutOfService = 503;

    using StartFake = std::function<std::unique_ptr<Fake>()>;
    using MakeBackend = std::function<std::shared_ptr<AbstractStorageHelper>(Fake&)>;

    ServiceFakeFixture(StartFake start, MakeBackend make, ServiceFakeLayout layout)
        : start_(std::move(start)), make_(std::move(make)), layout_(std::move(layout)) {}

    std::shared_ptr<AbstractStorageHelper> makeBackend() override {
        fake_ = start_();
        return make_(*fake_);
    }
    bool storedEntryExists(const std::string& path) override {
        // Folders are stored under their own names, files with the backend's suffix.
        return has(at(path)) || has(at(path) + layout_.storedSuffix);
    }
    std::optional<std::string> storedFileContents(const std::string& path) override {
        return fake_->fileContents(at(path) + layout_.storedSuffix);
    }
    void storeFile(const std::string& path, const std::string& bytes) override {
        fake_->putFile(at(path) + layout_.storedSuffix, bytes);
    }
    bool hasDeviceFolders() const override { return true; }
    std::string deviceFolderName() const override { return Supervisor::sharedSupervisor().deviceName(); }
    // Another phone's folder, as that phone makes it of its name.
    void storeOtherDeviceFolder(const std::string& name) override {
        fake_->putFile(layout_.topFolder + "/" + ::tessaly::deviceFolderName(name) + "/2016-01-01_10~00~00.tessarc" +
                           layout_.storedSuffix,
                       "other");
    }
    bool otherDeviceFolderExists(const std::string& name) override {
        // Exactly that name: the fakes compare names with case ignored, as the services do.
        const auto names = fake_->childNames(layout_.topFolder);
        return std::find(names.begin(), names.end(), ::tessaly::deviceFolderName(name)) != names.end();
    }
    bool renameDeviceFolderTo(const std::string& name) override {
        const std::string folder = ::tessaly::deviceFolderName(name);
        if constexpr (requires(Fake& fake) { fake.renamePath(folder, folder); }) {
            return fake_->renamePath(layout_.deviceFolderPath(), folder);
        } else {
            return fake_->movePath(layout_.deviceFolderPath(), layout_.topFolder + "/" + folder);
        }
    }
    int32_t expectedUploadLimit() const override { return layout_.uploadLimitMiB; }
    // Every request of the backend goes to the fake: the service answers each one as out of service.
    bool breakStorage() override {
        for (FakeHttpsServer* server : servers()) server->injectStatus("", "", kOutOfService, -1);
        return true;
    }
    bool refuseRequests(int status) override {
        for (FakeHttpsServer* server : servers()) server->injectStatus("", "", status, -1);
        return true;
    }
    bool refuseRequestsAskingToWait(int status, int seconds) override {
        for (FakeHttpsServer* server : servers()) {
            server->setRetryAfter(seconds);
            server->injectStatus("", "", status, -1);
        }
        return true;
    }
    bool dropRequests() override {
        for (FakeHttpsServer* server : servers()) server->injectDrop("", "", -1);
        return true;
    }
    void mendStorage() override {
        for (FakeHttpsServer* server : servers()) server->clearFaults();
    }
    // Every request either of the fake's servers received.
    int64_t requestCount() const override {
        int64_t count = 0;
        for (FakeHttpsServer* server : const_cast<ServiceFakeFixture*>(this)->servers()) {
            count += static_cast<int64_t>(server->seen().size());
        }
        return count;
    }
    bool canStallRequests() const override { return true; }
    void stallNextRequest(double seconds) override {
        for (FakeHttpsServer* server : servers()) server->injectStall("", "", seconds);
    }

protected:
    Fake& fake() { return *fake_; }

private:
    // The fake's servers: one, or an API server beside a content server.
    std::vector<FakeHttpsServer*> servers() {
        if constexpr (requires(Fake& fake) { fake.server(); }) {
            return {&fake_->server()};
        } else {
            return {&fake_->api(), &fake_->content()};
        }
    }
    std::string at(const std::string& path) const { return layout_.deviceFolderPath() + "/" + path; }
    bool has(const std::string& path) const {
        if constexpr (requires(const Fake& fake) { fake.exists(path); }) {
            return fake_->exists(path);
        } else {
            return fake_->idOf(path).has_value();
        }
    }

    StartFake start_;
    MakeBackend make_;
    ServiceFakeLayout layout_;
    std::unique_ptr<Fake> fake_;
};

} // namespace tessaly::testing
