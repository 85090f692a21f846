// The inventory benchmark's driver, run inside a device with generated packages: the package list alone
// (buildCurrentBackupPackages), the whole inventory load with a stored session of the device's packages, and
// dpkg-query with the same format alone, each the median of repeated runs taken in turn.
//
//   tessaly-bench-inventory RUNS      prints "packages MS", "load MS" and "dpkg-query MS", one line each
#include "BenchClock.h"

#include "app/ArchiveClasses.h"
#include "app/StorageBackends.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "model/CydiaFileManager.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/StorageLayout.h"

#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly::bench {
namespace {

constexpr double kSessionDate = 480000000;
constexpr char kInventoryFile[] = "/tmp/bench-inventory.txt";

std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
        result.emplace_back(text.substr(start, end - start));
    result.emplace_back(text.substr(start));
    return result;
}

std::string joined(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(1, separator) : "") + parts[i];
    return text;
}

std::string inventoryCommand() { return fnd::format(CydiaFile::kInventoryCommandFormat, std::string(kInventoryFile)); }

// The session of the device's own packages, as the last backup left it: every tenth at an older version (so the
// load offers it for restore) and a few hundred that are no longer installed.
std::shared_ptr<BackupSession> sessionOfInstalledPackages() {
    if (std::system(inventoryCommand().c_str()) != 0) throw std::runtime_error("dpkg-query failed");
    std::string rawData;
    size_t index = 0;
    for (const std::string& line : pieces(readWholeFile(kInventoryFile), '\n')) {
        CydiaFile package(line);
        if (!package.hasPackageName()) continue;
        std::vector<std::string> fields = pieces(package.backupData(), '\t');
        if (++index % 10 == 0 && fields.size() > 2) fields[2] += "-older";
        rawData += joined(fields, '\t') + '\n';
    }
    for (size_t gone = 0; gone < index / 10; ++gone)
        rawData += "Gone " + std::to_string(gone) + "\tcom.example.gone" + std::to_string(gone) +
                   "\t1.0\tNobody <n@example.com>\tTweaks\t\n";
    auto session = std::make_shared<BackupSession>(fnd::Date(kSessionDate));
    session->setTitle("Before the update");
    session->setRawData(rawData);
    session->setNbPackages(static_cast<int64_t>(index));
    return session;
}

void storeSession(const std::shared_ptr<BackupSession>& session) {
    const std::string folder = LocalStorageHelper::storageFolder();
    std::filesystem::create_directories(folder);
    writeWholeFile(folder + "/" + sessionDateFormatter().stringFromDate(session->sessionDate()) + kHistoryFileExtension,
                   CydiaFileManager::historyTextOf(session));
}

int run(int argc, char** argv) {
    if (argc != 2 || !std::getenv("TESSALY_DEVICE")) {
        std::cerr << "usage (inside a device): tessaly-bench-inventory RUNS\n";
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    fnd::MainQueue::reset();
    fnd::Settings::shared().removePersistentDomain();
    registerProgramArchiveClasses();
    // The package-cache clean-up that a new manager queues would rewrite the device's packages.
    auto shell = std::make_shared<dev::RecordingShellRunner>();
    shell->onCommandContaining("apt-get", [](const std::string&) { return 0; });
    shell->setFallback(std::make_shared<dev::SystemShellRunner>());
    dev::setCurrentShellRunner(shell);
    auto manager = CydiaFileManager::create();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.setHistoryReceiver(manager);
    supervisor.setBackupSelectionSource(manager);
    registerStorageBackendClasses(supervisor);
    LocalStorageHelper::createLocalStorageHelper();
    storeSession(sessionOfInstalledPackages());
    fAutoScanPkgEnabled = true;

    size_t listed = 0, offered = 0;
    const std::vector<double> medians = mediansInTurn({
        [&] {
            manager->resetAllData();
            manager->buildCurrentBackupPackages();
            listed = manager->currentPackages().size();
        },
        // The load runs on a background queue in the program, and storage calls refuse the main thread.
        [&] {
            std::thread loading([&] { manager->loadPackages(); });
            loading.join();
            offered = manager->oldPackages().size();
        },
        [] {
            if (std::system(inventoryCommand().c_str()) != 0) throw std::runtime_error("dpkg-query failed");
        },
    }, runs, Clock::Wall);
    std::printf("packages %.3f %zu\n", medians[0], listed);
    std::printf("load %.3f %zu\n", medians[1], offered);
    std::printf("dpkg-query %.3f\n", medians[2]);
    return 0;
}

} // namespace
} // namespace tessaly::bench

int main(int argc, char** argv) { return tessaly::bench::runDriver("tessaly-bench-inventory", tessaly::bench::run, argc, argv); }
