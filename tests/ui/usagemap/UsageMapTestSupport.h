/*
 * A gtest fixture that runs the usage map's code against a local server and leaves no settings,
 * trust or cache files behind. SetUp resets the shared state first, then starts the server and
 * writes its address into the settings, so a test need only call answer() and load. The server's
 * handler reads the answer under the mutex that answer() takes, and downloads() tells whether a
 * load reached the endpoint or was met without it.
 */
#pragma once
// Shared by the usage map's tests: a fresh interface on the virtual clock, the usage endpoint served by a TLS fake
// on loopback with the answer a test sets, and the program's temporary folder without a cache.
#include "ui/main/AppUsageAnnotation.h"
#include "ui/main/UsageMapData.h"

#include "core/Supervisor.h"
#include "fakes/FakeHttpsServer.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "gui/Driver.h"
#include "net/TlsTrust.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly::usagemap_testing {

// removeCache() walks this list, so a cache file missing from it would survive into the next test.
inline constexpr std::array<const char*, 3> kCacheFiles{UsageMapData::kBackupCacheFile,
                                                        UsageMapData::kRestoreCacheFile,
                                                        UsageMapData::kShareCacheFile};

// One point a line, as the endpoint writes them.
inline std::string pointLine(const std::string& kind, double latitude, double longitude) {
    // std::to_string writes six decimals: pointLine("BACKUP", 48.5, 2.25) gives
    // points[]={"type":"BACKUP","lat":48.500000,"lng":2.250000}; with no line break at the end, so
    // a caller joining several points adds its own.
    return "points[]={\"type\":\"" + kind + "\",\"lat\":" + std::to_string(latitude) +
           ",\"lng\":" + std::to_string(longitude) + "};";
}

class UsageMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        registerAppUsageAnnotationClass();
        net::TlsTrust::setCertificateAuthorityFile(testing::trustedTestAuthority().caFile());
        server_ = std::make_unique<testing::FakeHttpsServer>(testing::trustedTestAuthority());
        server_->server().Get(kUsageMapPath, [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard guard(lock_);
            response.status = status_;
            response.set_content(answer_, "text/plain");
        });
        server_->start();
        // The port can be read only from a started server, so the address is stored after start().
        fnd::Settings::shared().setObject(fnd::Value("127.0.0.1:" + std::to_string(server_->port())),
                                          kUsageMapServerKey);
        // cachePath() joins onto folder_, so the folder has to be set before removeCache() runs.
        folder_ = Supervisor::sharedSupervisor().temporaryDirectory();
        removeCache();
    }
    void TearDown() override {
        removeCache();
        // The handler uses lock_ and answer_, yet server_ is declared before them and so would be
        // destroyed after them. Ending it here keeps a late request from reaching destroyed
        // members.
        server_.reset();
        net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
        fnd::Settings::shared().removePersistentDomain();
        gui::resetForTesting();
    }
    void answer(std::string text, int status = 200) {
        std::lock_guard guard(lock_);
        answer_ = std::move(text);
        status_ = status;
    }
    size_t downloads() const { return server_->countSeen("GET", kUsageMapPath); }
    std::string cachePath(const char* name) const { return fnd::joinPath(folder_, name); }
    void removeCache() const {
        // The result is dropped because a cache file that was never made is the usual case.
        for (const char* name : kCacheFiles) (void)fnd::removeFile(cachePath(name));
    }
    // Puts the clock this many seconds after the backups' cache file was made.
    void ageCache(double seconds) const {
        auto info = fnd::fileInfo(cachePath(UsageMapData::kBackupCacheFile));
        // A failed ASSERT leaves just this helper; the calling test goes on with the clock
        // unmoved.
        ASSERT_TRUE(info);
        const double created = info.value().creationTime.value_or(info.value().modificationTime);
        fnd::Clock::shared().setWallTime(created - 978307200 + seconds);
    }

    std::unique_ptr<testing::FakeHttpsServer> server_;
    std::string folder_;
    std::mutex lock_;
    std::string answer_;
    int status_ = 200;
    gui::Driver driver_;
};

} // namespace tessaly::usagemap_testing
