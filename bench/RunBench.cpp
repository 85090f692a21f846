// The backup and restore benchmark's driver, run inside a device whose Notes folder holds the data to time: the
// program's backup of that one kind to the local folder and its restore back from the stored parts, each against the
// bare tar | openssl | split pipeline (cat | openssl | tar -x for the restore) on the same data in the same run, each
// the median of repeated runs. The bare pipelines run twice: with the parts written in place (joined in place), and
// staged the way the stored layout has the program go, through the temporary folder. The program's peak is the resident memory
// its own process adds during one run (the tar, openssl and split it starts are children and count apart, as they do
// for the bare commands).
//
// The temporary folder's peak is the most its own files held at once during that run (a second name of a stored file
// takes no room of its own and is left out), sampled every few milliseconds by
// a thread of the driver's own (the program's waits go through its virtual clock; this one is the bench's).
//
//   tessaly-bench-run plain|encrypted RUNS
//       prints "backup MS PEAK_KIB TMP_PEAK_KIB DATA_KIB STORED_KIB", "bare-backup MS", "bare-staged-backup MS",
//       "bare-durable-backup MS",
//       "restore MS PEAK_KIB TMP_PEAK_KIB DATA_KIB STORED_KIB", "bare-restore MS" and "bare-staged-restore MS", one
//       line each (DATA: the kind's source folder; STORED: its parts on the storage); where restic is installed also
//       "peer-backup RESTIC_MS PROGRAM_MS" and "peer-restore RESTIC_MS PROGRAM_MS" (encrypted only: restic always
//       encrypts), where duplicity is "duplicity-backup DUPLICITY_MS PROGRAM_MS" and "duplicity-restore ...", the
//       peers' rounds taking turns with the program's (their backups each into a new repository)
//   tessaly-bench-run stages plain|encrypted RUNS
//       one backup, then RUNS restores taking turns with the bare pipeline, one line each: the restore's time split
//       into the commands it ran and what the program did itself, and the CPU time of both sides
#include "BenchClock.h"

#include "app/ArchiveClasses.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "engine/ArchiveLayout.h"
#include "engine/BackupOperation.h"
#include "engine/RestoreOperation.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/OperationQueue.h"
#include "gui/Application.h"
#include "model/BackupSession.h"
#include "model/CipherSettingKeys.h"
#include "model/CydiaFileManager.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/local/LocalStorageBackendClass.h"
#include "storage/StorageLayout.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::bench {
namespace {

namespace fs = std::filesystem;

constexpr char kSource[] = "/var/mobile/Library/Notes";
// The bare commands work where the program does: staged in the program's own temporary folder's file system (TMPDIR,
// the device's /var/tmp, which lies on the same disk as the storage folder, as on the phone; the device's /tmp is
// another mount, and a move from there would be a copy), the parts beside the local storage folder. Parts kept in the
// temporary folder would spare the bare side the writing to the disk that the program's parts cannot avoid.
constexpr char kBareFolder[] = "/var/tmp/bench-bare";
std::string barePartsFolder() { return LocalStorageHelper::storageFolder() + "-bench-bare"; }

// KiB of every regular file below a folder, as it stands. `ownOnly` leaves out files with another name as well (a
// part the local folder hands out as a second name of the stored file): their room is the storage's.
long kibibytesBelow(const std::string& folder, bool ownOnly = false) {
    std::error_code error;
    uintmax_t bytes = 0;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A file that goes while it is looked at answers uintmax_t(-1) for its count and size: it holds nothing.
        std::error_code gone;
        if (!it->is_regular_file(gone) || gone) continue;
        const uintmax_t links = it->hard_link_count(gone);
        if (gone || (ownOnly && links > 1)) continue;
        const uintmax_t size = it->file_size(gone);
        if (!gone) bytes += size;
    }
    return static_cast<long>(bytes / 1024);
}

// The most the folder's files held at once while `operation` ran.
long folderPeakKibibytes(const std::string& folder, const std::function<void()>& operation) {
    std::atomic<bool> done{false};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), kibibytesBelow(folder, true));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    try {
        operation();
    } catch (...) {
        done = true;
        sampler.join();
        throw;
    }
    done = true;
    sampler.join();
    return peak;
}

// Hands every command to the real shell and keeps how long each took, under the name of what it runs, so that a
// restore's time splits into its commands and what the program does between them.
class TimingShellRunner final : public dev::ShellRunner {
public:
    using ShellRunner::run;
    int run(const std::string& commandLine, const Started& started) override {
        const auto start = std::chrono::steady_clock::now();
        const int status = shell_.run(commandLine, started);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard guard(mutex_);
        if (recording_) times_[stageOf(commandLine)] += ms;
        return status;
    }
    void start() {
        std::lock_guard guard(mutex_);
        times_.clear();
        recording_ = true;
    }
    std::map<std::string, double> stop() {
        std::lock_guard guard(mutex_);
        recording_ = false;
        return times_;
    }

private:
    static std::string stageOf(const std::string& line) {
        for (const char* known : {"tar -x", "tar -t", "openssl", "chown", "bzip2", "plutil", "apt-get", "dpkg"}) {
            if (line.find(known) != std::string::npos) return known;
        }
        return line.substr(0, std::min<size_t>(line.find(' '), 24));
    }

    dev::SystemShellRunner shell_;
    std::mutex mutex_;
    bool recording_ = false;
    std::map<std::string, double> times_;
};

// CPU milliseconds (user, system) of this process and of its children that ended.
struct CpuTimes {
    double selfUser = 0, selfSystem = 0, childUser = 0, childSystem = 0;
    static CpuTimes now() {
        const auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + time.tv_usec / 1e3; };
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return {ms(self.ru_utime), ms(self.ru_stime), ms(children.ru_utime), ms(children.ru_stime)};
    }
    CpuTimes operator-(const CpuTimes& other) const {
        return {selfUser - other.selfUser, selfSystem - other.selfSystem, childUser - other.childUser,
                childSystem - other.childSystem};
    }
};

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

double elapsedMilliseconds(const std::function<void()>& operation) {
    const auto start = std::chrono::steady_clock::now();
    operation();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double medianOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

// What the untimed preparation of a run left for the disk (the blocks of removed files, which the file system frees
// and discards at its next commit) is written out before the run: otherwise the first side that syncs a file pays for
// it, and a side that never syncs leaves it to the next.
void settle() { sh("sync"); }

class RunBench {
public:
    explicit RunBench(bool encrypted) : encrypted_(encrypted) {
        fnd::MainQueue::reset();
        // Each run gets a session date of its own however fast it is.
        fnd::Clock::useVirtualClock();
        gui::Application::shared().resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        registerProgramArchiveClasses();
        auto shell = std::make_shared<dev::RecordingShellRunner>();
        // The package-cache clean-up of the data manager and of the restore would rewrite the device's packages.
        shell->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        shell->setFallback(timing_);
        dev::setCurrentShellRunner(shell);

        Supervisor& supervisor = Supervisor::sharedSupervisor();
        supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
        LocalStorageHelper::createLocalStorageHelper();
        supervisor.setStorageToLocal();
        supervisor.persistStorageType();
        supervisor.resetCancelStatus();

        manager_ = CydiaFileManager::sharedCydiaFileManager();
        supervisor.setHistoryReceiver(manager_);
        supervisor.setBackupSelectionSource(manager_);
        manager_->backupSessions().clear();
        manager_->setCurrentBackupSession(nullptr);
        manager_->setEncryptionKey(encrypted ? std::optional<std::string>("a password") : std::nullopt);
        manager_->currentPreferencesFiles().clear();
        manager_->currentSpringBoardData().clear();
        manager_->currentApplications().clear();
        for (int kind = 0; kind < kStockAppKindCount; ++kind) {
            manager_->stockAppChoices().setHas(StockAppKind(kind), kind == int(StockAppKind::Notes));
        }
        fAutoScanStockAppsEnabled = true;
        fEncryptBackupEnabled = encrypted;
        fBackupMode = true;
        sh("rm -rf '" + LocalStorageHelper::storageFolder() + "' && mkdir -p '" + LocalStorageHelper::storageFolder() +
           "'");
        sh("rm -rf /tmp/bench-notes && cp -a '" + std::string(kSource) + "' /tmp/bench-notes");
        sh(std::string("rm -rf ") + kBareFolder + " && mkdir -p " + kBareFolder);
        sh("rm -rf '" + barePartsFolder() + "' && mkdir -p '" + barePartsFolder() + "'");
        writeWholeFile(std::string(kBareFolder) + ".pass", kDefaultFileCipherPassphrase);
    }

    ~RunBench() {
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
    }

    void backup() {
        fnd::Clock::shared().advance(10);
        auto queue = fnd::OperationQueue::create("bench.backup");
        queue->setMaxConcurrentOperationCount(1);
        auto operation = std::make_shared<BackupOperation>();
        queue->addOperation(operation);
        if (!fnd::MainQueue::runUntil([&] { return operation->isFinished(); }, 36000, 300))
            throw std::runtime_error("the backup did not end");
        fnd::MainQueue::runUntilIdle();
        const auto sessions = manager_->backupSessions().items();
        if (operation->failure() || sessions.empty() || operation->result().ending != BackupRunResult::Ending::Done)
            throw std::runtime_error("the backup failed");
        session_ = sessions.back();
    }

    // Only the last session stays on the storage, so the disk holds one copy of the parts.
    void removeEarlierSessions() {
        if (!session_) return;
        sh("rm -rf '" + fnd::joinPath(LocalStorageHelper::storageFolder(), sessionFolderName(session_->sessionDate())) +
           "'");
    }

    void restore() {
        auto operation = std::make_shared<RestoreOperation>();
        auto queue = fnd::OperationQueue::create("bench.restore");
        queue->addOperation(operation);
        queue->waitUntilAllOperationsAreFinished();
        operation->waitForCleanUpForTesting();
        fnd::MainQueue::runUntilIdle();
        if (!operation->isFinished()) throw std::runtime_error("the restore did not end");
    }

    // The restore starts from a device without the kind's folder, as after a reset.
    void prepareRestore() {
        manager_->setCurrentBackupSession(session_);
        sh(std::string("rm -rf ") + kSource);
    }

    // The bare backup writing in place, and then made durable as the program's store makes its session: every part
    // and the index synced, then the folder that holds them and the one above it, and only then a history file of a
    // few kilobytes written beside a temporary name, synced, renamed into place and its folder synced again.
    // (Syncing the history alone would not do: with delayed allocation the parts' pages are not written before it.)
    void bareDurableBackup() {
        bareBackup(false);
        sh("cd '" + barePartsFolder() + "' && sync NOTES.idx NOTES-* . .. && head -c 4096 /dev/urandom > history.tmp && " +
           "sync history.tmp && mv history.tmp history && sync .");
    }

    // The bare backup: tar, openssl when encrypted, and split, as one pipeline. `staged` makes the parts in the
    // temporary folder and then moves them into the storage folder, the way the program's stored layout has it go
    // (a rename: both lie on one disk); otherwise split writes them in place.
    void bareBackup(bool staged) {
        const std::string folder = kBareFolder;
        std::string pipeline = "tar -cf - '" + std::string(kSource) + "' 2>/dev/null";
        if (encrypted_) {
            pipeline += " | openssl enc -e -a -salt -aes-256-cbc -md md5 -pass file:'" + folder + ".pass'";
        }
        sh("cd '" + (staged ? folder : barePartsFolder()) + "' && " + pipeline +
           " | split -b 20M -d -a 3 - NOTES- && ls -1 NOTES-* > NOTES.idx" +
           (staged ? " && mv NOTES.idx NOTES-* '" + barePartsFolder() + "'" : std::string()));
    }

    void prepareBareRestore() { sh(std::string("rm -rf ") + kSource); }

    // The bare restore: cat, openssl when encrypted, and tar -x, as one pipeline. `staged` first fetches the parts
    // into the temporary folder as the program's fetch from the local folder does, as second names of the stored
    // files (hard links), and joins them there; otherwise cat reads them in place.
    void bareRestore(bool staged, const std::string& tarOptions = {}) {
        const std::string folder = kBareFolder;
        std::string decrypt = encrypted_
                                  ? " | openssl enc -d -a -salt -aes-256-cbc -md md5 -pass file:'" + folder + ".pass'"
                                  : std::string();
        if (staged) {
            sh("ln '" + barePartsFolder() + "'/NOTES.idx '" + barePartsFolder() + "'/NOTES-* '" + folder + "' && cd '" +
               folder + "' && cat $(cat NOTES.idx)" + decrypt + " | tar -xf - -C / && rm -f NOTES.idx NOTES-*");
        } else {
            sh("cd '" + barePartsFolder() + "' && cat $(cat NOTES.idx)" + decrypt + " | tar -xf - -C /" + tarOptions);
        }
    }

    // The restored folder must be what was backed up, or the times mean nothing.
    static void checkRestored() { sh(std::string("diff -r /tmp/bench-notes ") + kSource + " >/dev/null"); }

    void cleanBare() { sh("rm -f '" + barePartsFolder() + "'/NOTES-*"); }

    // The peer, restic, when it is installed: a repository of its own beside the storage folder, always encrypted.
    static bool hasPeer() { return peersWanted() && std::system("command -v restic >/dev/null 2>&1") == 0; }
    // BENCH_PEERS=0 leaves the peers out (a run that measures only the program against its bare commands).
    static bool peersWanted() {
        const char* wanted = std::getenv("BENCH_PEERS");
        return !wanted || std::string(wanted) != "0";
    }
    // A new, empty repository, so that each backup stores the whole tree (a second backup into one repository would
    // only find that nothing changed).
    static void preparePeerBackup() {
        sh("rm -rf '" + peerRepository() + "' && " + peerCommand("init") + " >/dev/null");
    }
    static void peerBackup() { sh(peerCommand("backup --quiet " + std::string(kSource)) + " >/dev/null"); }
    static void peerRestore() { sh(peerCommand("restore latest --target /") + " >/dev/null"); }

    // The second peer, duplicity, when it is installed: gpg's symmetric encryption under the same passphrase for an
    // encrypted backup, none for a plain one. Each backup is a full one into a new target with a new cache.
    // BENCH_PEERS=restic leaves duplicity out.
    static bool hasDuplicity() {
        const char* wanted = std::getenv("BENCH_PEERS");
        return peersWanted() && !(wanted && std::string(wanted) == "restic") &&
               std::system("command -v duplicity >/dev/null 2>&1") == 0;
    }
    static void prepareDuplicityBackup() {
        sh("rm -rf '" + duplicityTarget() + "' " + kDuplicityCache + " " + kDuplicityKeys + " && mkdir -p -m 700 " +
           kDuplicityCache + " " + kDuplicityKeys);
    }
    void duplicityBackup() const {
        sh(duplicityCommand("full " + std::string(kSource) + " 'file://" + duplicityTarget() + "'") + " >/dev/null");
    }
    void duplicityRestore() const {
        sh(duplicityCommand("restore 'file://" + duplicityTarget() + "' " + std::string(kSource)) + " >/dev/null");
    }

    TimingShellRunner& timing() { return *timing_; }

private:
    static constexpr char kDuplicityCache[] = "/var/tmp/bench-duplicity-cache";
    static constexpr char kDuplicityKeys[] = "/var/tmp/bench-duplicity-gnupg";
    static std::string duplicityTarget() { return LocalStorageHelper::storageFolder() + "-bench-duplicity"; }
    std::string duplicityCommand(const std::string& arguments) const {
        return "PASSPHRASE=\"$(cat '" + std::string(kBareFolder) + ".pass')\" GNUPGHOME=" + kDuplicityKeys +
               " duplicity --no-print-statistics --archive-dir " + kDuplicityCache + " --name bench" +
               (encrypted_ ? "" : " --no-encryption") + " " + arguments;
    }
    static std::string peerRepository() { return LocalStorageHelper::storageFolder() + "-bench-restic"; }
    static std::string peerCommand(const std::string& arguments) {
        return "RESTIC_PASSWORD_FILE='" + std::string(kBareFolder) + ".pass' restic --no-cache -r '" + peerRepository() +
               "' " + arguments;
    }

private:
    bool encrypted_;
    std::shared_ptr<TimingShellRunner> timing_ = std::make_shared<TimingShellRunner>();
    std::shared_ptr<CydiaFileManager> manager_;
    std::shared_ptr<BackupSession> session_;
};

// One backup, then restores taking turns with the bare pipeline, each round printed as it ran: the restore's wall
// time split into the commands it ran (by what they run) and the rest, which the program spends itself, and the CPU
// time of the program and of the commands, beside the same of the bare pipeline.
int profileStages(bool encrypted, int runs) {
    RunBench bench(encrypted);
    bench.bareBackup(false);
    bench.backup();
    const auto cpuText = [](const CpuTimes& cpu) {
        char text[160];
        std::snprintf(text, sizeof text, "cpu program %.0f+%.0f commands %.0f+%.0f", cpu.selfUser, cpu.selfSystem,
                      cpu.childUser, cpu.childSystem);
        return std::string(text);
    };
    for (int i = 0; i < runs; ++i) {
        bench.prepareRestore();
        settle();
        const CpuTimes before = CpuTimes::now();
        bench.timing().start();
        const double total = elapsedMilliseconds([&] { bench.restore(); });
        const std::map<std::string, double> stages = bench.timing().stop();
        const CpuTimes used = CpuTimes::now() - before;
        RunBench::checkRestored();
        double commands = 0;
        std::string line;
        for (const auto& [stage, ms] : stages) {
            commands += ms;
            char text[96];
            std::snprintf(text, sizeof text, " | %s %.1f", stage.c_str(), ms);
            line += text;
        }
        std::printf("round %d restore %.1f | in-process %.1f%s | %s\n", i, total, total - commands, line.c_str(),
                    cpuText(used).c_str());
        bench.prepareBareRestore();
        settle();
        const CpuTimes bareBefore = CpuTimes::now();
        const double bare = elapsedMilliseconds([&] { bench.bareRestore(false); });
        std::printf("round %d bare %.1f | %s\n", i, bare, cpuText(CpuTimes::now() - bareBefore).c_str());
        RunBench::checkRestored();
        // The same with tar's records as large as the program's, to tell what the record size alone is worth.
        bench.prepareBareRestore();
        settle();
        const CpuTimes wideBefore = CpuTimes::now();
        const double wide = elapsedMilliseconds([&] { bench.bareRestore(false, " -b 2048 -B"); });
        std::printf("round %d bare-1MiB-records %.1f | %s\n", i, wide, cpuText(CpuTimes::now() - wideBefore).c_str());
        RunBench::checkRestored();
        std::fflush(stdout);
    }
    return 0;
}

int run(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "stages" && std::getenv("TESSALY_DEVICE")) {
        return profileStages(std::string(argv[2]) == "encrypted", std::max(1, std::atoi(argv[3])));
    }
    if (argc != 3 || !std::getenv("TESSALY_DEVICE") ||
        (std::string(argv[1]) != "plain" && std::string(argv[1]) != "encrypted")) {
        std::cerr << "usage (inside a device): tessaly-bench-run [stages] plain|encrypted RUNS\n";
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    const bool encrypted = std::string(argv[1]) == "encrypted";
    RunBench bench(encrypted);

    // The first run of each side warms the page cache; the program's also gives its peak.
    bench.bareBackup(false);
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    long backupFolderPeak = 0;
    const long backupPeak =
        peakKibibytesAdded([&] { backupFolderPeak = folderPeakKibibytes(temporary, [&] { bench.backup(); }); });
    const long dataKib = kibibytesBelow(kSource);
    const long storedKib = kibibytesBelow(LocalStorageHelper::storageFolder());
    // The sides take turns, so a slow moment of the machine does not land on one of them only.
    std::vector<double> ours, bare, staged, durable;
    for (int i = 0; i < runs; ++i) {
        bench.cleanBare();
        settle();
        bare.push_back(elapsedMilliseconds([&] { bench.bareBackup(false); }));
        bench.cleanBare();
        settle();
        durable.push_back(elapsedMilliseconds([&] { bench.bareDurableBackup(); }));
        bench.cleanBare();
        settle();
        staged.push_back(elapsedMilliseconds([&] { bench.bareBackup(true); }));
        bench.removeEarlierSessions();
        settle();
        ours.push_back(elapsedMilliseconds([&] { bench.backup(); }));
    }
    const double backupMs = medianOf(ours), bareBackupMs = medianOf(bare), stagedBackupMs = medianOf(staged);
    std::printf("backup %.1f %ld %ld %ld %ld\n", backupMs, backupPeak, backupFolderPeak, dataKib, storedKib);
    std::printf("bare-backup %.1f\n", bareBackupMs);
    std::printf("bare-staged-backup %.1f\n", stagedBackupMs);
    std::printf("bare-durable-backup %.1f\n", medianOf(durable));
    std::fflush(stdout);

    // The peers on the same tree, their rounds taking turns with the program's, each backup into a new repository:
    // restic (always encrypted) beside the encrypted backup, duplicity beside both.
    const bool peer = encrypted && RunBench::hasPeer();
    const bool duplicity = RunBench::hasDuplicity();
    std::vector<double> peerBackups, duplicityBackups, programBackups;
    for (int i = 0; (peer || duplicity) && i < runs; ++i) {
        if (peer) {
            RunBench::preparePeerBackup();
            settle();
            peerBackups.push_back(elapsedMilliseconds([&] { RunBench::peerBackup(); }));
        }
        if (duplicity) {
            RunBench::prepareDuplicityBackup();
            settle();
            duplicityBackups.push_back(elapsedMilliseconds([&] { bench.duplicityBackup(); }));
        }
        bench.removeEarlierSessions();
        settle();
        programBackups.push_back(elapsedMilliseconds([&] { bench.backup(); }));
        // Each round's pair, for the log: the medians below hide how far the rounds spread.
        if (peer) std::fprintf(stderr, "peer-backup round %d: restic %.1f ms, program %.1f ms\n", i + 1,
                               peerBackups.back(), programBackups.back());
    }
    if (peer) std::printf("peer-backup %.1f %.1f\n", medianOf(peerBackups), medianOf(programBackups));
    if (duplicity) std::printf("duplicity-backup %.1f %.1f\n", medianOf(duplicityBackups), medianOf(programBackups));
    std::fflush(stdout);

    bench.prepareRestore();
    long restoreFolderPeak = 0;
    const long restorePeak =
        peakKibibytesAdded([&] { restoreFolderPeak = folderPeakKibibytes(temporary, [&] { bench.restore(); }); });
    RunBench::checkRestored();
    // As for the backup, the sides take turns.
    std::vector<double> restores, bareRestores, stagedRestores, peerRestores, duplicityRestores;
    for (int i = 0; i < runs; ++i) {
        bench.prepareRestore();
        settle();
        restores.push_back(elapsedMilliseconds([&] { bench.restore(); }));
        RunBench::checkRestored();
        bench.prepareBareRestore();
        settle();
        bareRestores.push_back(elapsedMilliseconds([&] { bench.bareRestore(false); }));
        RunBench::checkRestored();
        bench.prepareBareRestore();
        settle();
        stagedRestores.push_back(elapsedMilliseconds([&] { bench.bareRestore(true); }));
        RunBench::checkRestored();
        if (peer) {
            bench.prepareBareRestore();
            settle();
            peerRestores.push_back(elapsedMilliseconds([&] { RunBench::peerRestore(); }));
            RunBench::checkRestored();
        }
        if (duplicity) {
            bench.prepareBareRestore();
            settle();
            duplicityRestores.push_back(elapsedMilliseconds([&] { bench.duplicityRestore(); }));
            RunBench::checkRestored();
        }
    }
    const double restoreMs = medianOf(restores), bareRestoreMs = medianOf(bareRestores),
                 stagedRestoreMs = medianOf(stagedRestores);
    std::printf("restore %.1f %ld %ld %ld %ld\n", restoreMs, restorePeak, restoreFolderPeak, dataKib, storedKib);
    std::printf("bare-restore %.1f\n", bareRestoreMs);
    std::printf("bare-staged-restore %.1f\n", stagedRestoreMs);
    if (peer) std::printf("peer-restore %.1f %.1f\n", medianOf(peerRestores), restoreMs);
    if (duplicity) std::printf("duplicity-restore %.1f %.1f\n", medianOf(duplicityRestores), restoreMs);
    return 0;
}

} // namespace
} // namespace tessaly::bench

int main(int argc, char** argv) { return tessaly::bench::runDriver("tessaly-bench-run", tessaly::bench::run, argc, argv); }
