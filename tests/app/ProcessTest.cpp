// The real program, started in a fresh simulated device from the host: it must be root to run, starts its services,
// and ends cleanly when the system ends it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    int status = -1;
    std::string output; // standard output only
};

Result shell(const std::string& command) {
    Result r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) r.output.append(buffer.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        device_ = std::string(TESSALY_BUILD_DIR) + "/test-area/core_process_test-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        fs::remove_all(device_, ec);
        ASSERT_EQ(shell(tool() + " create " + quote(device_) + " >/dev/null 2>&1").status, 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(device_, ec);
    }
    static std::string tool() { return "TESSALY_BUILD_DIR=" + quote(TESSALY_BUILD_DIR) + " " + quote(TESSALY_SOURCE_DIR "/tools/device"); }

    // Runs a shell script inside the device; standard error goes to `log` in the device folder.
    Result inside(const std::string& script, const std::string& options = "") {
        return shell(tool() + " run " + quote(device_) + " " + options + " -- /bin/sh -c " + quote(script) + " 2>" +
                     quote(device_ + "/stderr.log"));
    }

    std::string device_;
};

constexpr char kProgram[] = "/Applications/Tessaly.app/Tessaly";

TEST_F(ProcessTest, AnotherUserEndsWith255AndShowsNothing) {
    const Result r = inside(std::string(kProgram), "--user 65534:65534");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(fs::exists(device_ + "/var/root/Library/Preferences/com.ondrevo.tessaly.plist"))
        << "nothing of the program ran";
}

// Starts the program as root, waits until its start-up has stored its settings, then sends the signal. Its update
// check at launch goes to a loopback port where nothing listens, never to the maker's host.
std::string startThenSignal(const std::string& signal) {
    return "tessaly-defaults write com.ondrevo.tessaly UpdateServer -string 127.0.0.1:9\n" + std::string(kProgram) +
           " > /tmp/out.txt & pid=$!\n"
           "for i in $(seq 300); do\n"
           "  grep -q LocalStoragePath /var/root/Library/Preferences/com.ondrevo.tessaly.plist 2>/dev/null && break\n"
           "  sleep 0.1\n"
           "done\n"
           "sleep 0.5; kill -" + signal + " $pid; wait $pid; echo \"status=$?\"\n"
           "tessaly-defaults read com.ondrevo.tessaly DropboxStoragePath\n"
           "tessaly-defaults read com.ondrevo.tessaly LocalStoragePath\n"
           "echo \"printed=$(grep -c Done /tmp/out.txt)\"\n";
}

TEST_F(ProcessTest, AsRootItStartsAndEndsCleanlyOnTerm) {
    const Result r = inside(startThenSignal("TERM"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "status=0") << r.output;
    EXPECT_NE(r.output.find("\n/Tessaly\n/var/mobile/Library/Preferences/Tessaly\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("printed=0"), std::string::npos) << "what commands print goes to the log: " << r.output;
}

TEST_F(ProcessTest, WithoutTheDeviceIdentityItRefusesBeforeAnyCommand) {
    const Result r = inside("rm /System/Library/Simulation/Device.plist; " + std::string(kProgram) +
                            " 2>/tmp/err.txt; echo \"status=$?\"; cat /tmp/err.txt; ls /var/root/Library/Preferences");
    EXPECT_NE(r.output.find("status=2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("runs only inside a simulated device"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("com.ondrevo.tessaly.plist"), std::string::npos) << "nothing of the start-up ran";
}

TEST_F(ProcessTest, AnInterruptEndsItCleanlyToo) {
    const Result r = inside(startThenSignal("INT"));
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "status=0") << r.output;
}

} // namespace
