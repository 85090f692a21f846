// Packages as the device's own dpkg-query lists them, and the per-package queries with their hostile ids.
#include "model/CydiaFileManager.h"
#include "model/CydiaFile.h"

#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "fnd/text/Format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

// Checks package records against the device's real package database, and the commands that query a
// single package. installedPackages lets the inventory command write to a temporary file, turns
// its lines into records keyed by package id, drops lines that give no package, and deletes the
// file once it is read. The command tests instead put a recorder in front of the system shell, so
// that they see the command text while the query still runs. Both depend on particular packages
// being installed.
std::map<std::string, std::shared_ptr<CydiaFile>> installedPackages() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string output = supervisor.getTemporaryFileName(false);
    supervisor.systemExecute(fnd::format(CydiaFile::kInventoryCommandFormat, output));
    std::ifstream in(output);
    std::map<std::string, std::shared_ptr<CydiaFile>> packages;
    for (std::string line; std::getline(in, line);) {
        auto package = std::make_shared<CydiaFile>(line);
        if (package->hasPackageName()) packages[package->packageName()] = package;
    }
    supervisor.deleteFileAtPath(output);
    return packages;
}

TEST(InstalledPackagesTest, InventoryOfTheDeviceDatabase) {
    const auto packages = installedPackages();
    ASSERT_GE(packages.size(), 25u);

    for (const char* left : {"cydia", "cydia-lproj", "base", "cy+cpu.arm64", "gsc.64-bit", "firmware",
                             "firmware-sbin", "unzip", "bitesms"}) {
        EXPECT_EQ(packages.count(left), 0u) << left << " is never offered";
    }

    const CydiaFile& springtomize = *packages.at("com.zandrilo.springtomize3");
    EXPECT_EQ(springtomize.name(), "Springtomize 3");
    EXPECT_EQ(springtomize.sectionName(), "Tweaks");
    EXPECT_EQ(springtomize.firmwareSpecs(), "firmware (<< 10.0)") << "the later requirement wins";
    // The firmware requirement is kept apart in firmwareSpecs and does not show up among the
    // dependencies.
    EXPECT_EQ(springtomize.dependsList(), (std::vector<std::string>{"hookcore", "settingsbundles"}));
    EXPECT_TRUE(springtomize.isFirmwareCompatible(Supervisor::sharedSupervisor().deviceSystemVersion())) << "the device runs 9.3.5";

    const CydiaFile& nocturne = *packages.at("com.norrith.theme.nocturne");
    EXPECT_EQ(nocturne.dependsList(),
              (std::vector<std::string>{"com.norrith.themeloader", "com.norrith.themeloader-lite"}));
    EXPECT_FALSE(nocturne.firmwareSpecs());

    EXPECT_EQ(packages.at("com.halvenport.weatherglance")->sectionName(), "Addons (SpringBoard)");
    EXPECT_EQ(packages.at("bash")->sectionName(), "Terminal Support");
    EXPECT_TRUE(packages.at("net.lumora.dockfolders")->isFirmwareCompatible(Supervisor::sharedSupervisor().deviceSystemVersion()));

    // What a session keeps of each package reads back as the same package.
    for (const auto& [id, package] : packages) {
        // Equality looks at id and version alone, so the dependencies need a check of their own.
        CydiaFile restored(package->backupData());
        EXPECT_TRUE(restored.isEqual(*package)) << id;
        EXPECT_EQ(restored.dependsList(), package->dependsList()) << id;
    }
}

TEST(InstalledPackagesTest, DescriptionAndNameOfAnInstalledPackage) {
    auto packages = installedPackages();
    CydiaFile& statusTint = *packages.at("com.halvenport.statustint");
    statusTint.loadDescription(CydiaFileManager::packageQueryShell());
    ASSERT_TRUE(statusTint.note());
    EXPECT_NE(statusTint.note()->find("status bar"), std::string::npos) << *statusTint.note();

    EXPECT_EQ(CydiaFile::getNameWithPackageName("com.halvenport.statustint", CydiaFileManager::packageQueryShell()), "StatusTint");
    // An id that is not installed gives no name at all, not an empty one, and so does the absence
    // of an id.
    EXPECT_EQ(CydiaFile::getNameWithPackageName("com.example.not-installed", CydiaFileManager::packageQueryShell()), std::nullopt);
    EXPECT_EQ(CydiaFile::getNameWithPackageName(std::nullopt, CydiaFileManager::packageQueryShell()), std::nullopt);
}

class PackageQueryCommandTest : public testing::Test {
protected:
    // The supervisor is created before the recorder is in place, so that any command its creation
    // may run stays out of the counts. The fallback passes recorded commands on to the real shell,
    // which the tests need for real answers.
    void SetUp() override {
        (void)Supervisor::sharedSupervisor();
        recorder_ = std::make_shared<dev::RecordingShellRunner>();
        recorder_->setFallback(std::make_shared<dev::SystemShellRunner>());
        scoped_ = std::make_unique<dev::ScopedShellRunner>(recorder_);
    }
    void TearDown() override { scoped_.reset(); }

    std::shared_ptr<dev::RecordingShellRunner> recorder_;
    std::unique_ptr<dev::ScopedShellRunner> scoped_;
};

TEST_F(PackageQueryCommandTest, IdIsQuotedAfterOptionsAndTheOutputIsATemporaryFile) {
    EXPECT_EQ(CydiaFile::getNameWithPackageName("com.pembrik.flex2", CydiaFileManager::packageQueryShell()), "Flex 2");
    const auto commands = recorder_->commandsContaining("dpkg-query");
    ASSERT_EQ(commands.size(), 1u);
    const std::string& command = commands.front();
    // The quotes keep the shell from interpreting the id, and the -- before it keeps dpkg-query
    // from taking it as an option.
    EXPECT_NE(command.find("dpkg-query -W -f='${name}' -- 'com.pembrik.flex2' > \""), std::string::npos) << command;

    const std::string folder = Supervisor::sharedSupervisor().temporaryDirectory();
    // The 3 skips the characters of > " so that start is the first character of the path, which
    // then runs up to the closing quote.
    const size_t start = command.find("> \"") + 3;
    const std::string output = command.substr(start, command.find('"', start) - start);
    EXPECT_EQ(fs::path(output).parent_path(), fs::path(folder)) << command;
    EXPECT_EQ(output.find("com.pembrik.flex2"), std::string::npos) << "the file is not named after the id";
    EXPECT_FALSE(fs::exists(output)) << "the output file is removed";

    // The name query is forgotten here, so that the count and the first command below belong to
    // loadDescription.
    recorder_->clear();
    CydiaFile flex("Flex 2\tcom.pembrik.flex2\t2.0\tme\tTweaks\t");
    flex.loadDescription(CydiaFileManager::packageQueryShell());
    ASSERT_EQ(recorder_->commandsContaining("${Description}").size(), 1u);
    // The single quotes around ${Description} matter: in double quotes the shell would replace it
    // with a variable of its own before dpkg-query saw it.
    EXPECT_NE(recorder_->commands().front().find("dpkg-query -W -f='${Description}' -- 'com.pembrik.flex2' > '"),
              std::string::npos)
        << recorder_->commands().front();
    EXPECT_TRUE(flex.note());
}

TEST_F(PackageQueryCommandTest, HostileIdsReachNoShell) {
    const std::string marker = "/tmp/model-hostile-id";
    // The ids try command separators, substitutions, a closing quote, a line break, options, a
    // space, a path and nothing at all. Those with touch would create the marker file if a shell
    // ran them.
    const std::vector<std::string> hostile = {"x; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`",
                                 "a' ; touch " + marker + " ; '", "-W", "--help", "pkg name", "../etc/passwd",
                                 std::string("a\ntouch ") + marker, std::string()};
    for (const std::string& id : hostile) {
        EXPECT_EQ(CydiaFile::getNameWithPackageName(id, CydiaFileManager::packageQueryShell()), std::nullopt) << id;
        CydiaFile package("Evil\t" + id + "\t1.0\tme\tTweaks\t");
        package.loadDescription(CydiaFileManager::packageQueryShell());
        EXPECT_FALSE(package.note()) << id;
    }
    // The recorder sees a command before the fallback runs it, so an empty list means that the ids
    // were refused earlier. The message is built on failure alone, so front() is not called on an
    // empty list.
    EXPECT_TRUE(recorder_->commands().empty()) << recorder_->commands().front();
    EXPECT_FALSE(fs::exists(marker));
}

} // namespace
} // namespace tessaly
