#pragma once
// The conformance suite of the storage interface: the same cases run against every backend. A backend joins it
// with a fixture that makes the backend on a storage of its own and looks into that storage from outside (as
// another device or an earlier version would), and one line in its own test binary:
//
//     namespace tessaly::testing {
//     INSTANTIATE_STORAGE_CONFORMANCE(Ftp, [] { return std::make_unique<FtpStorageFixture>(); });
//     }
//
// (inside namespace tessaly::testing), linking the object library `storage_conformance` (see tests/storage/CMakeLists.txt).
#include "storage/AbstractStorageHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly::testing {

class StorageBackendFixture {
public:
    virtual ~StorageBackendFixture() = default;

    // A new backend on an empty storage, ready for operations (logged in, current). Called once per case.
    virtual std::shared_ptr<AbstractStorageHelper> makeBackend() = 0;

    // The storage seen from outside. Paths are relative to this device's folder (the storage folder itself where
    // there is no device level) and use "/" between components.
    virtual bool storedEntryExists(const std::string& path) = 0;
    virtual std::optional<std::string> storedFileContents(const std::string& path) = 0;
    // Puts a file there, with the folders it needs.
    virtual void storeFile(const std::string& path, const std::string& bytes) = 0;

    // Where backends differ.
    // Whether the storage has device folders (false for the local folder, whose device operations fail).
    virtual bool hasDeviceFolders() const = 0;
    // The name of this device's folder, where there are device folders.
    virtual std::string deviceFolderName() const { return {}; }
    // Puts a folder of another device (with one file) on the storage.
    virtual void storeOtherDeviceFolder(const std::string& name) { (void)name; }
    virtual bool otherDeviceFolderExists(const std::string& name) {
        (void)name;
        return false;
    }
    // Another phone takes this phone's backups over: it renames this device's folder to its own folder name, as
    // that phone does on the storage; false where the storage has no device folders.
    virtual bool renameDeviceFolderTo(const std::string& name) {
        (void)name;
        return false;
    }
    virtual int32_t expectedUploadLimit() const = 0;

    // Faults, as a backup meets them. breakStorage(): from now on the storage refuses every request, as a server
    // that went away does, until mendStorage(). stallNextRequest(): the next request is answered only after that
    // many seconds, so that a cancel can come while it runs; mendStorage() drops a stall not yet used. A storage
    // that cannot be broken so answers false, and the cases that need it say so and stop.
    virtual bool breakStorage() { return false; }
    virtual void mendStorage() {}
    virtual bool canStallRequests() const { return false; }
    virtual void stallNextRequest(double seconds) { (void)seconds; }
    // refuseRequests(): from now on the storage answers every request with that HTTP status (503, 429), until
    // mendStorage(); false where the storage speaks no HTTP or its fixture cannot.
    virtual bool refuseRequests(int status) {
        (void)status;
        return false;
    }
    // injectFault(): from now on the storage answers every request with that fault, as its server speaks it (HTTP:
    // 401, 507, 404, 503; FTP: 530, 552, 550, 421), until mendStorage(); false where the fixture cannot.
    enum class Fault { SignInRefused, StorageFull, NotFound, NotAnswering };
    virtual bool injectFault(Fault fault) {
        switch (fault) {
        case Fault::SignInRefused: return refuseRequests(401);
        case Fault::StorageFull: return refuseRequests(507);
        case Fault::NotFound: return refuseRequests(404);
        case Fault::NotAnswering: return refuseRequests(503);
        }
        return false;
    }
    // refuseRequestsAskingToWait(): as refuseRequests(), each answer asking for a wait of that many seconds before
    // the next try ("Retry-After"); dropRequests(): from now on every answer breaks off after its status line, as a
    // lost line drops a chunk. Both until mendStorage(); false where the fixture cannot.
    virtual bool refuseRequestsAskingToWait(int status, int seconds) {
        (void)status, (void)seconds;
        return false;
    }
    virtual bool dropRequests() { return false; }
    // The requests the storage's server has received since the fixture started; -1 where it cannot count them.
    virtual int64_t requestCount() const { return -1; }
    // The requests one upload into a known session folder sends at most when nothing is repeated (a lookup of the
    // folder, the transfer).
    virtual int64_t requestsOfOneUpload() const { return 2; }
};

struct StorageConformanceParam {
    std::string name;
    std::function<std::unique_ptr<StorageBackendFixture>()> makeFixture;
};

inline void PrintTo(const StorageConformanceParam& param, std::ostream* out) { *out << param.name; }

class StorageConformanceTest : public ::testing::TestWithParam<StorageConformanceParam> {
protected:
    void SetUp() override;
    void TearDown() override;

    StorageBackendFixture& fixture() { return *fixture_; }
    AbstractStorageHelper& backend() { return *backend_; }
    // The process's temporary folder, where fetched copies land.
    static std::string temporaryFolder();
    // Stores a file of `bytes` in the session folder of `date` (made first); the local path it was uploaded from,
    // where a fetch puts it again.
    std::string storeSessionFile(fnd::Date date, const std::string& name, const std::string& bytes);
    // Runs one operation on a worker thread with a new caller registered there; each expects exactly one answer of
    // its kind. Other operations of a case run on a worker too (onWorker): none runs on the main thread.
    void expectSuccess(const std::function<void()>& operation);
    void expectFailure(const std::function<void()>& operation);
    // The path of the last expectSuccess, when it carried one.
    std::optional<std::string> lastSuccessPath() const { return lastSuccessPath_; }

private:
    void expectAnswer(const std::function<void()>& operation, bool success);

    std::optional<std::string> lastSuccessPath_;
    std::unique_ptr<StorageBackendFixture> fixture_;
    std::shared_ptr<AbstractStorageHelper> backend_;
};

} // namespace tessaly::testing

#define INSTANTIATE_STORAGE_CONFORMANCE(Name, ...)                                                                    \
    INSTANTIATE_TEST_SUITE_P(Name, StorageConformanceTest,                                                             \
                             ::testing::Values(::tessaly::testing::StorageConformanceParam{#Name, __VA_ARGS__}),       \
                             [](const auto& info) { return info.param.name; })
