// The simulated device seen from the host: what runs inside stays inside.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Creates one simulated device folder for the whole suite with the command-line tool, then drives
// that tool through the host's shell and judges it by exit status, by printed text and by what
// appears in the folder and on the host. Most tests send a script through inside, which quotes it
// and passes the tool's command line to shell, where it runs and its output is collected. The
// folder is shared by the tests, so files written by one remain for those after it.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The status is the exit code, or -1 when the pipe could not be opened or the command did not end
// by a normal exit. The output holds standard output and standard error in one string.
struct Result {
    int status;
    std::string output;
};

class DeviceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(std::string(TESSALY_BUILD_DIR) + "/test-area/device_tool_test");
        // The folder outlives the suite, as the tear-down frees only the string, so what an
        // earlier run left is removed before the device is created.
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        const std::string build = "TESSALY_BUILD_DIR=" + quote(TESSALY_BUILD_DIR) + " ";
        ASSERT_EQ(shell(build + tool() + " create " + quote(*dir_)).status, 0);
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string tool() { return quote(std::string(TESSALY_SOURCE_DIR) + "/tools/device"); }

    static Result shell(const std::string& command) {
        Result r{-1, {}};
        // The redirection is appended to the end of the line and covers one command. That is
        // enough because callers pass a single tool or python3 call, with a whole script quoted as
        // one argument.
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
        // The loop above has read to the end of the output, so the command cannot be stuck on a
        // full pipe while pclose waits for it. The result is a wait status, which has to be
        // unpacked: a script's exit 7 is not the number 7 here.
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    // Runs a shell command line inside the device.
    static Result inside(const std::string& script, const std::string& options = "") {
        // The script is quoted once for the host's shell and reaches the inner /bin/sh as one
        // argument. The options go in unquoted so that they can hold several words; a caller
        // quotes paths in them itself.
        return shell("TESSALY_BUILD_DIR=" + quote(TESSALY_BUILD_DIR) + " " + tool() + " run " + quote(*dir_) +
                     " " + options + " -- /bin/sh -c " + quote(script));
    }

    static std::string* dir_;
};

std::string* DeviceTest::dir_ = nullptr;

TEST_F(DeviceTest, PackageDatabaseIsTheDevices) {
    // The doubled backslash leaves the newline escape for dpkg-query to expand, and the single
    // quotes keep the inner shell from expanding ${Package} as a variable.
    auto r = inside("dpkg-query -W -f='${Package}\\n'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream status(*dir_ + "/var/lib/dpkg/status");
    std::string line;
    int expected = 0;
    while (std::getline(status, line)) {
        if (line.rfind("Package: ", 0) == 0) {
            ++expected;
            // The prefix "Package: " is 9 characters long, so "Package: apt" is looked for as
            // "apt" and a newline. The newline keeps a name from matching a longer one that begins
            // with it.
            EXPECT_NE(r.output.find(line.substr(9) + "\n"), std::string::npos) << line;
        }
    }
    // Without a lower bound, an unreadable status file would leave the loop with nothing to
    // compare and the test would pass.
    EXPECT_GE(expected, 30);
    EXPECT_EQ(r.output.find("libc6\n"), std::string::npos) << "the host's packages leaked in";
}

TEST_F(DeviceTest, WritesLandInTheDeviceFolderOnly) {
    // A random name keeps files of an earlier run, on the host or in the device, from deciding the
    // checks.
    std::string name = "tessaly-test-" + std::to_string(std::random_device{}()) ;
    auto r = inside("echo 'deb http://example.invalid/ ./' > /etc/apt/sources.list.d/" + name +
                    ".list && echo x > /tmp/" + name + "-tmp && echo y > /private/var/tmp/" + name);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(*dir_ + "/etc/apt/sources.list.d/" + name + ".list"));
    EXPECT_TRUE(fs::exists(*dir_ + "/var/tmp/" + name)) << "/private/var is /var";
    EXPECT_TRUE(fs::exists(*dir_ + "/var/tmp/" + name + "-tmp")) << "/tmp leads to the device's disk, as on the phone";
    EXPECT_FALSE(fs::exists("/etc/apt/sources.list.d/" + name + ".list"));
    EXPECT_FALSE(fs::exists("/tmp/" + name + "-tmp"));
}

// A checkout may lie anywhere on the host: under the host's /tmp (which inside is the device's own temporary folder),
// under a path with a blank. A host folder binds at its own path wherever it lies, and /tmp stays the device's.
// A checkout under /tmp, under a path with a blank, or reached through a link.
TEST_F(DeviceTest, HostFoldersBindAtTheirOwnPathEvenUnderTmp) {
    const std::string host = "/tmp/device tool test " + std::to_string(getpid());
    const std::string link = host + " link";
    fs::create_directories(host);
    fs::create_directory_symlink(host, link);
    std::ofstream(host + "/marker") << "from the host";
    for (const std::string& path : {host, link}) {
        // Listing the new file under /var/tmp proves from the inside that /tmp leads there, while
        // the bound path below /tmp stays readable.
        auto r = inside("cat " + quote(path + "/marker") + " && touch /tmp/made-inside && ls /var/tmp/made-inside",
                        "--ro-bind " + quote(path + ":" + path));
        EXPECT_EQ(r.status, 0) << path << ": " << r.output;
        EXPECT_NE(r.output.find("from the host"), std::string::npos) << path << ": " << r.output;
    }
    EXPECT_TRUE(fs::exists(*dir_ + "/var/tmp/made-inside")) << "/tmp is the device's own temporary folder";
    EXPECT_FALSE(fs::exists("/tmp/made-inside"));
    std::error_code ec;
    // Removing the link deletes the link itself and not the folder it points to, which goes next.
    fs::remove(link, ec);
    fs::remove_all(host, ec);
}

TEST_F(DeviceTest, PrivilegedSystemActionsFail) {
    for (const char* command : {"reboot", "ip link set lo mtu 1400", "ifconfig lo mtu 1400",
                                "hostname other", "touch /usr/bin/tessaly-probe"}) {
        EXPECT_NE(inside(std::string(command) + " >/dev/null 2>&1").status, 0) << command;
    }
}

TEST_F(DeviceTest, RootKeepsTheFileOwnershipPowers) {
    // The mode is set after the owner because changing the owner can clear the set-user-id bit,
    // the leading 4 in 4755.
    auto r = inside("id -u && touch /var/mobile/owned && chown 501:501 /var/mobile/owned && "
                    "stat -c %u:%g /var/mobile/owned && chmod 4755 /var/mobile/owned && stat -c %a /var/mobile/owned");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "0\n501:501\n4755\n");
}

TEST_F(DeviceTest, ExitStatusIdentityAndUser) {
    EXPECT_EQ(inside("exit 7").status, 7);
    auto host = inside("hostname; cat /System/Library/CoreServices/SystemVersion.plist | head -c 8; echo");
    EXPECT_EQ(host.status, 0);
    EXPECT_EQ(host.output.find("\n") > 0, true);
    // The buffer is zeroed and one byte is held back, so the name is terminated even if it is cut
    // short.
    char hostName[256] = {};
    gethostname(hostName, sizeof hostName - 1);
    EXPECT_NE(host.output.substr(0, host.output.find('\n')), hostName) << "the device has its own host name";
    auto nobody = inside("id -u; id -g", "--user 65534:65534");
    EXPECT_EQ(nobody.output, "65534\n65534\n");
    EXPECT_EQ(inside("test -d /Applications/Tessaly.app && test -d /var/mobile/Library/Preferences").status, 0);
}

TEST_F(DeviceTest, OurToolsAreInstalled) {
    auto r = inside("cp /System/Library/Simulation/Device.plist /tmp/d.plist && plutil -convert binary1 /tmp/d.plist && "
                    "head -c 8 /tmp/d.plist && echo && plutil -convert xml1 -o /tmp/x.plist /tmp/d.plist && "
                    "grep -c '<plist' /tmp/x.plist && "
                    "tessaly-defaults write com.ondrevo.tessaly ResetSettings -bool YES && "
                    "tessaly-defaults read com.ondrevo.tessaly ResetSettings && "
                    "head -c 8 /var/root/Library/Preferences/com.ondrevo.tessaly.plist");
    ASSERT_EQ(r.status, 0) << r.output;
    // The first head prints 8 bytes and echo ends the line, grep counts one matching line, YES
    // reads back as 1, and the last head adds no newline.
    EXPECT_EQ(r.output, "bplist00\n1\n1\nbplist00");
}

// Two devices are two phones: each has its own identifier, and a name of its own (the given one, or one that
// differs by default), from which its host name follows.
TEST_F(DeviceTest, EachDeviceHasItsOwnIdentity) {
    const std::string build = "TESSALY_BUILD_DIR=" + quote(TESSALY_BUILD_DIR) + " ";
    const std::string second = *dir_ + "-second";
    std::error_code ec;
    fs::remove_all(second, ec);
    ASSERT_EQ(shell(build + tool() + " create " + quote(second) + " --name " + quote("Ben's iPhone")).status, 0);
    // Prints identifier, host name and device name joined by bars, with a newline at the end that
    // the comparisons below include.
    const auto identity = [](const std::string& device) {
        return shell("python3 -c " +
                     quote("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                           "print(d['UniqueDeviceID'], d['HostName'], d['DeviceName'], sep='|')") +
                     " " + quote(device + "/System/Library/Simulation/Device.plist"))
            .output;
    };
    const std::string first = identity(*dir_);
    const std::string other = identity(second);
    EXPECT_NE(first.substr(0, 40), other.substr(0, 40));
    // The identifier fills the first 40 characters. In the host name the apostrophe is dropped and
    // the blank becomes a dash.
    EXPECT_EQ(other.substr(40), "|Bens-iPhone|Ben's iPhone\n");
    // A default name ends in the identifier's first four characters: one starting with ab12 gives
    // "Annas-iPhone-ab12" and "Anna's iPhone ab12".
    EXPECT_EQ(first.find("|Annas-iPhone-" + first.substr(0, 4) + "|Anna's iPhone " + first.substr(0, 4) + "\n"), 40u)
        << first;
    fs::remove_all(second, ec);
}

} // namespace
