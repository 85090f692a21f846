// What a process of the mobile user can reach of root's while a restore runs: the package manager's settings
// written while their folder is swapped for a link, and the descriptors of a tar that runs as the mobile user,
// taken over from beside it and written into.
#include "MobileRacer.h"
#include "RestoreTestSupport.h"

#include "dev/Process.h"
#include "engine/IndexedDataRestoreOperation.h"
#include "engine/SourcesRestoreOperation.h"
#include "fnd/values/PropertyList.h"
#include "model/RepositorySource.h"

#include <array>
#include <cstring>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

namespace tessaly::testing {
namespace {

constexpr char kPreferences[] = "/var/mobile/Library/Preferences";

// Termination signals as the program takes them, counted; set up once for the whole test program.
std::atomic<int>& terminations() {
    static std::atomic<int> count{0};
    static std::once_flag installed;
    std::call_once(installed, [] { dev::handleTerminationSignals([] { ++count; }); });
    return count;
}

// Every descriptor of this process that is a pipe's write end.
std::vector<int> ownPipeWriteEnds() {
    std::vector<int> ends;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("pipe:") && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
            ends.push_back(fd);
        }
    }
    return ends;
}

// A process of the mobile user that waits for a tar of the mobile user, stops it, takes each of its descriptors
// (pidfd_getfd, as the same user may), notes what each is and writes a byte into it, then lets the tar go on.
class DescriptorTaker {
public:
    struct Taken {
        int fd;
        char target[120];
        bool readRootOnly; // read from a regular file of root's that only root may read
        bool written;
    };
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<bool> caught{false};
        std::atomic<int> count{0};
        std::array<Taken, 64> taken;
    };

    DescriptorTaker() {
        void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        shared_ = new (memory) Shared{};
        pid_ = ::fork();
        if (pid_ == 0) watch();
    }
    ~DescriptorTaker() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        shared_->stop.store(true);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool caught() const { return shared_->caught.load(); }
    std::vector<Taken> taken() const {
        return {shared_->taken.begin(), shared_->taken.begin() + shared_->count.load()};
    }

private:
    static bool isMobileTar(const std::string& pid) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "tar") return false;
        struct stat status {};
        return ::stat(("/proc/" + pid).c_str(), &status) == 0 && status.st_uid == 501;
    }
    [[noreturn]] void watch() {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(501, 501, 501) != 0 || ::setresuid(501, 501, 501) != 0) {
            ::_exit(2);
        }
        while (!shared_->stop.load() && !shared_->caught.load()) {
            DIR* proc = ::opendir("/proc");
            for (dirent* entry = proc ? ::readdir(proc) : nullptr; entry; entry = ::readdir(proc)) {
                const std::string pid = entry->d_name;
                if (pid.find_first_not_of("0123456789") != std::string::npos || !isMobileTar(pid)) continue;
                take(std::stoi(pid));
                break;
            }
            if (proc) ::closedir(proc);
        }
        ::_exit(0);
    }
    void take(pid_t tar) {
        ::kill(tar, SIGSTOP);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tar, 0));
        const std::string folder = "/proc/" + std::to_string(tar) + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        for (dirent* entry = fds ? ::readdir(fds) : nullptr; entry && shared_->count < 64; entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            Taken taken{};
            taken.fd = std::atoi(entry->d_name);
            const std::string link = folder + "/" + entry->d_name;
            ::readlink(link.c_str(), taken.target, sizeof taken.target - 1);
            const int fd = pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, taken.fd, 0)) : -1;
            if (fd >= 0) {
                struct stat status {};
                char first = 0;
                taken.readRootOnly = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
                                     (status.st_mode & 077) == 0 && ::pread(fd, &first, 1, 0) == 1;
                const char byte = 1;
                taken.written = ::write(fd, &byte, 1) == 1;
                ::close(fd);
            }
            shared_->taken[static_cast<size_t>(shared_->count++)] = taken;
        }
        if (fds) ::closedir(fds);
        if (pidfd >= 0) ::close(pidfd);
        shared_->caught.store(true);
        ::kill(tar, SIGCONT);
    }

    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
};

class MobileReachTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        sh("rm -f /etc/apt/sources.list.d/*.list");
    }
};

// The mobile user swaps its preferences folder for a link to /etc over and over while the package manager's
// settings are read and written: nothing in /etc is written or changes owner, no temporary file is left anywhere,
// and the file that stands at the end is the whole binary list, still the mobile user's.
TEST_F(MobileReachTest, ThePackageManagersSettingsAreWrittenOnlyIntoTheirOwnFolder) {
    const std::string settingsPath = RepositorySource::kPackageManagerSettingsPath;
    sh(std::string("rm -rf ") + kPreferences + ".racer-link");
    const auto etc = pictureOf("/etc");
    fnd::Value settings = fnd::Value::dictionary(
        {{"CydiaSources", fnd::Value::dictionary({{"deb:http://raced.example/:./", "x"}})}});
    {
        MobileRacer racer({std::pair<std::string, std::string>{kPreferences, "/etc"}});
        ASSERT_TRUE(racer.started());
        for (int write = 0; write < 300; ++write) {
            (void)SourcesRestoreOperation::readPackageManagerSettings();
            (void)SourcesRestoreOperation::writePackageManagerSettings(settings);
        }
        EXPECT_GT(racer.stop(), 0);
    }
    EXPECT_EQ(changedEntries(etc, pictureOf("/etc")), std::vector<std::string>{});
    ASSERT_EQ(SourcesRestoreOperation::writePackageManagerSettings(settings), "");
    for (const auto& entry : fs::directory_iterator(kPreferences)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(readAll(settingsPath).substr(0, 8), "bplist00");
    EXPECT_EQ(fnd::readPropertyListFile(settingsPath), settings);
    struct stat status {};
    ASSERT_EQ(::lstat(settingsPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 501u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A tar of the mobile user holds its standard three and what its command line gives it (the archive, the member
// list), nothing of the program's own: a process of the same user that takes over each of its descriptors reads no
// root-only file through them, and a byte written into each ends nothing.
TEST_F(MobileReachTest, ATarOfTheMobileUserHoldsNothingOfTheProgramsOwn) {
    std::atomic<int>& ended = terminations();
    sh("rm -rf /tmp/sg && mkdir -p /tmp/sg/var/mobile/Library/Notes/many && cd /tmp/sg/var/mobile/Library/Notes && "
       "for i in $(seq 1 3000); do echo $i > many/$i; done && tar -cf /tmp/stage.tar -C /tmp/sg var/mobile/Library/Notes");
    auto session = makeCurrentSession();
    session->setHasNotesData(true);
    storeArchive(*session, "NOTES", "/tmp/stage.tar", 1 << 20);
    sh("rm -rf /var/mobile/Library/Notes && mkdir -p /var/mobile/Library/Notes && chown 501:501 /var/mobile/Library/Notes");

    std::vector<DescriptorTaker::Taken> taken;
    {
        DescriptorTaker taker;
        ASSERT_TRUE(taker.started());
        runOffMainThread(std::make_shared<IndexedDataRestoreOperation>());
        taker.stop();
        ASSERT_TRUE(taker.caught()) << "no tar of the mobile user ran";
        taken = taker.taken();
    }
    std::string listed;
    for (const auto& fd : taken) listed += std::to_string(fd.fd) + " -> " + fd.target + "\n";
    for (const auto& fd : taken) {
        EXPECT_FALSE(fd.readRootOnly) << listed;
        if (fd.fd <= 2) continue;
        const std::string target = fd.target;
        EXPECT_FALSE(target.starts_with("pipe:") || target.starts_with("socket:") || target.starts_with("anon_inode:"))
            << listed;
    }
    EXPECT_TRUE(fs::exists("/var/mobile/Library/Notes/many/3000"));
    EXPECT_EQ(ended.load(), 0) << listed;
}

// Whoever gets hold of the program's termination pipe may write into it; only a real signal ends the program.
TEST_F(MobileReachTest, OnlyARealSignalEndsTheProgram) {
    std::atomic<int>& ended = terminations();
    const int before = ended.load();
    ::raise(SIGTERM);
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return ended.load() == before + 1; }, 30, 30));
    const std::vector<int> ends = ownPipeWriteEnds();
    ASSERT_FALSE(ends.empty());
    // A pipe whose reader has gone (a child that ended) answers EPIPE: the stray byte is then lost, not a fault.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    for (int stray = 0; stray < 5; ++stray) {
        for (int fd : ends) {
            const char byte = 1;
            const ssize_t written = ::write(fd, &byte, 1);
            EXPECT_TRUE(written == 1 || errno == EPIPE) << "fd " << fd << ": " << std::strerror(errno);
        }
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::raise(SIGTERM);
    const auto drained = [&] {
        return std::all_of(ends.begin(), ends.end(), [](int fd) {
            int waiting = 0;
            return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
        });
    };
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return drained() && ended.load() >= before + 2; }, 30, 30));
    EXPECT_EQ(ended.load(), before + 2);
}

} // namespace
} // namespace tessaly::testing
