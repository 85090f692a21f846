// The whole device killed while a backup stores its session in the local folder, seen from the host: the sandbox and
// everything in it (the program, and the tar, openssl and split it runs) get SIGKILL the moment the store folder,
// watched with inotify, shows the session's folder, the history file's temporary name or its own; then the device
// starts again. Either the session is not listed (and its half is cleaned away), or it is listed and restores
// whole, byte for byte.
//
// What it shows and what it cannot: a kill leaves the kernel's page cache as it was, so it cannot lose a write the
// way a power cut does. What stands for that here: at the kill every file of a listed session has no page still to
// be written (cachestat(2)), so all of it had reached the disk before the history named it; and each of those files'
// pages are dropped from the cache (POSIX_FADV_DONTNEED) before the restart, so that its restore reads the disk.
// What the file system's journal makes of a cut (the rename of the history, the folders' entries) stays untested.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kHistoryExtension[] = ".tessarc";
constexpr char kStoreFolder[] = "var/mobile/Library/Preferences/Tessaly";
constexpr char kNotes[] = "var/mobile/Library/Notes";
constexpr char kKept[] = "var/root/notes-backed-up";
constexpr auto kDeadline = std::chrono::minutes(5);

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file below a folder with its bytes, by its path below it.
std::vector<std::pair<std::string, std::string>> filesBelow(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), folder).string(), readAll(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// cachestat(2) (Linux 6.5 on; the headers here may predate it): the page-cache state of a whole file.
struct Cachestat {
    uint64_t cached = 0, dirty = 0, writeback = 0, evicted = 0, recentlyEvicted = 0;
};
std::optional<Cachestat> cacheStateOf(const fs::path& path) {
    constexpr long kCachestat = 451;
    struct {
        uint64_t offset = 0, length = 0;
    } range;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Cachestat state;
    const long answered = ::syscall(kCachestat, fd, &range, &state, 0);
    ::close(fd);
    if (answered != 0) return std::nullopt;
    return state;
}

// The file's pages out of the page cache, so that the next read of it comes from the disk. A page still to be
// written stays in the cache whatever the advice, as those of a part the kill cut short may be: the file is written
// out first (a listed session's files were checked to have none before this).
void dropFromCache(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// When the device is killed: the session's folder appears (its parts still to come), the history's temporary file
// appears (it is written and synced under that name), or the history takes its own name.
enum class Moment { SessionFolder, HistoryTemporaryFile, HistoryName };

bool isMoment(Moment moment, uint32_t mask, const std::string& name) {
    const bool history = name.find(kHistoryExtension) != std::string::npos;
    switch (moment) {
    case Moment::SessionFolder: return (mask & IN_CREATE) && (mask & IN_ISDIR);
    case Moment::HistoryTemporaryFile: return (mask & IN_CREATE) && history && name.starts_with(".");
    case Moment::HistoryName: return (mask & IN_MOVED_TO) && name.ends_with(kHistoryExtension) && !name.starts_with(".");
    }
    return false;
}

class KilledDeviceTest : public ::testing::TestWithParam<std::tuple<bool, Moment>> {
protected:
    static void SetUpTestSuite() {
        // The sandbox's processes that outlive its first one come to this process, which waits for all of them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void SetUp() override {
        device_ = fs::path(TESSALY_BUILD_DIR) / "test-area" / "engine_killed_device_test";
        std::error_code ignored;
        fs::remove_all(device_, ignored);
        ASSERT_EQ(std::system(("TESSALY_BUILD_DIR=" + quote(TESSALY_BUILD_DIR) + " " + tool() + " create " +
                               quote(device_.string()) + " >/dev/null")
                                  .c_str()),
                  0);
        // Random files above the settings' part of 20 MiB (several parts), text, and a folder within.
        std::mt19937_64 random(7);
        const auto randomFile = [&](const fs::path& path, size_t bytes) {
            std::string data(bytes, '\0');
            for (size_t i = 0; i + 8 <= bytes; i += 8) {
                const uint64_t word = random();
                std::memcpy(data.data() + i, &word, 8);
            }
            std::ofstream(path, std::ios::binary) << data;
        };
        fs::create_directories(device_ / kNotes / "attachments");
        randomFile(device_ / kNotes / "attachments" / "scan.bin", size_t{27} << 20);
        randomFile(device_ / kNotes / "recording.bin", (size_t{9} << 20) + 11);
        std::string text;
        for (int line = 0; line < 20000; ++line) text += "note " + std::to_string(line) + " of a meeting on monday\n";
        std::ofstream(device_ / kNotes / "notes.txt", std::ios::binary) << text;
        fs::copy(device_ / kNotes, device_ / kKept, fs::copy_options::recursive);
        ASSERT_EQ(runInDevice({"prepare"}), 0);
        ASSERT_TRUE(fs::is_directory(device_ / kStoreFolder));
    }

    static std::string tool() { return quote(std::string(TESSALY_SOURCE_DIR) + "/tools/device"); }

    std::vector<std::string> deviceCommand(const std::vector<std::string>& step) const {
        std::vector<std::string> command = {std::string(TESSALY_SOURCE_DIR) + "/tools/device",
                                            "run",
                                            device_.string(),
                                            "--ro-bind",
                                            std::string(TESSALY_BUILD_DIR) + ":" + TESSALY_BUILD_DIR,
                                            "--ro-bind",
                                            std::string(TESSALY_SOURCE_DIR) + ":" + TESSALY_SOURCE_DIR,
                                            "--",
                                            KILLED_DEVICE_DRIVER};
        command.insert(command.end(), step.begin(), step.end());
        return command;
    }

    // Starts the device running `step` in a process group of its own, its output to `output`; answers its process.
    pid_t startDevice(const std::vector<std::string>& step, const fs::path& output) const {
        const std::vector<std::string> command = deviceCommand(step);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            ::setenv("TESSALY_BUILD_DIR", TESSALY_BUILD_DIR, 1);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            std::vector<char*> arguments;
            for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
            arguments.push_back(nullptr);
            ::execv(arguments[0], arguments.data());
            ::_exit(127);
        }
        ::setpgid(child, child);
        return child;
    }

    // Runs `step` in the device to its end; answers its exit status (-1 when it did not exit).
    int runInDevice(const std::vector<std::string>& step, std::string* output = nullptr) const {
        const fs::path log = device_.string() + "-" + step.front() + ".log";
        const pid_t child = startDevice(step, log);
        int status = 0;
        ::waitpid(child, &status, 0);
        reapAll();
        if (output) *output = readAll(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for every process of the sandboxes this test started, the ones that outlived their parents included.
    static void reapAll() {
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    }

    // Starts the backup and kills the whole device the moment `moment` matches an entry the store folder's
    // watch reports; false when the backup ended (or the deadline passed) first.
    bool backUpAndKillAt(bool encrypted, const std::function<bool(uint32_t mask, const std::string& name)>& moment) {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || ::inotify_add_watch(watch, (device_ / kStoreFolder).c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            ADD_FAILURE() << "no watch on the store folder: " << std::strerror(errno);
            return false;
        }
        const pid_t device = startDevice({"backup", encrypted ? "encrypted" : "plain"}, device_.string() + "-backup.log");
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        bool killed = false;
        alignas(inotify_event) char events[64 * 1024];
        while (!killed && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{watch, POLLIN, 0};
            ::poll(&ready, 1, 200);
            const ssize_t length = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; !killed && at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && moment(event->mask, event->name)) {
                    ::kill(-device, SIGKILL);
                    killed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (!killed && ::waitpid(device, nullptr, WNOHANG) == device) break;
        }
        ::close(watch);
        if (!killed) ::kill(-device, SIGKILL);
        ::waitpid(device, nullptr, 0);
        reapAll();
        return killed;
    }

    // The history files in the store folder, and the session folders beside them.
    std::vector<std::string> entriesOfTheStore(bool histories) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(device_ / kStoreFolder)) {
            const std::string name = entry.path().filename().string();
            if (histories ? name.ends_with(kHistoryExtension) && !name.starts_with(".") : entry.is_directory()) {
                names.push_back(name);
            }
        }
        return names;
    }

    fs::path device_;
};

TEST_P(KilledDeviceTest, ASessionIsListedOnlyWhenItRestoresWhole) {
    const auto [encrypted, moment] = GetParam();
    const bool killed = backUpAndKillAt(
        encrypted, [moment = moment](uint32_t mask, const std::string& name) { return isMoment(moment, mask, name); });
    ASSERT_TRUE(killed) << "the backup ended before the moment came:\n" << readAll(device_.string() + "-backup.log");
    // The history's two moments come with the run's last steps: on a loaded machine the kill may land only once the
    // run has ended, and then its session must be listed and restore whole all the same.
    const bool ended = readAll(device_.string() + "-backup.log").find("the backup ended") != std::string::npos;
    ASSERT_TRUE(!ended || moment != Moment::SessionFolder) << "the backup ended before its session folder was made";
    if (ended) std::printf("the kill landed after the backup ended\n");

    // What the history lists is on the disk, not only in the cache; then out of the cache, for the restart to read.
    const std::vector<std::string> histories = entriesOfTheStore(true);
    const bool cachestat = cacheStateOf("/etc/passwd").has_value();
    for (const std::string& folder : entriesOfTheStore(false)) {
        const bool listed = std::find(histories.begin(), histories.end(), folder + kHistoryExtension) != histories.end();
        for (const auto& entry : fs::recursive_directory_iterator(device_ / kStoreFolder / folder)) {
            if (!entry.is_regular_file()) continue;
            if (listed && cachestat) {
                const std::optional<Cachestat> state = cacheStateOf(entry.path());
                ASSERT_TRUE(state) << entry.path();
                EXPECT_EQ(state->dirty + state->writeback, 0u) << entry.path() << " is listed but not on the disk";
            }
            dropFromCache(entry.path());
            if (cachestat) {
                EXPECT_EQ(cacheStateOf(entry.path()).value_or(Cachestat{}).cached, 0u) << entry.path() << " still cached";
            }
        }
    }
    if (!cachestat) std::printf("the kernel has no cachestat(2): the pages of the session were not looked at\n");

    std::error_code ignored;
    fs::remove_all(device_ / kNotes, ignored);
    std::string output;
    ASSERT_EQ(runInDevice({"restart"}, &output), 0) << output;
    const size_t listedAt = output.find("listed ");
    if (listedAt != std::string::npos && (listedAt == 0 || output[listedAt - 1] == '\n')) {
        EXPECT_NE(moment, Moment::SessionFolder) << "listed before its parts were stored";
        const std::string folder = output.substr(listedAt + 7, output.find('\n', listedAt) - listedAt - 7);
        std::printf("the killed session %s is listed: it restores whole\n", folder.c_str());
        EXPECT_EQ(histories, std::vector<std::string>{folder + kHistoryExtension}) << "not the killed session";
        ASSERT_TRUE(fs::is_directory(device_ / kNotes)) << output;
        EXPECT_TRUE(filesBelow(device_ / kNotes) == filesBelow(device_ / kKept)) << "the restored notes differ";
    } else {
        ASSERT_NE(output.find("not listed"), std::string::npos) << output;
        std::printf("the killed session is not listed\n");
        EXPECT_NE(moment, Moment::HistoryName) << "the history had its name: the session was listed";
        EXPECT_FALSE(ended) << "the backup ended, and its session is not listed";
        EXPECT_TRUE(entriesOfTheStore(true).empty());
        EXPECT_TRUE(entriesOfTheStore(false).empty()) << "the half session is left in the store folder";
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<bool, Moment>>& info) {
    const char* moments[] = {"AtTheSessionFolder", "AtTheHistorysTemporaryFile", "AtTheHistorysName"};
    return std::string(std::get<0>(info.param) ? "Encrypted" : "Plain") +
           moments[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, KilledDeviceTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Moment::SessionFolder, Moment::HistoryTemporaryFile,
                                                              Moment::HistoryName)),
                         caseName);

} // namespace
