#pragma once
// Shared by the cipher tests (inside a device): the real shell with the control centre's tool installation held
// back, and the settings put back after each test.
#include "model/CipherSettingKeys.h"

#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "fnd/values/Value.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaly::cipher_testing {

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
