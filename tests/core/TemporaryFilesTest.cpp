// Inside a device: the shell runner runs real commands as root, and the temporary files live in the program's own
// folder, where the clean-up removes exactly what its rules name.
#include "CoreTestSupport.h"

#include "core/Supervisor.h"

#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

class TemporaryFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "runs inside a device only"; }
    Supervisor supervisor_;

    std::set<std::string> entries(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(TemporaryFilesTest, CommandsRunAsRootAndTheirOutputIsDiscarded) {
    const std::string out = supervisor_.temporaryDirectory() + "/probe-output";
    supervisor_.systemExecute("id -u > " + out + "; echo noise; echo err >&2; exit 3");
    EXPECT_EQ(testing::fileContents(out), "0\n");
    // The wrapper puts /usr/bin first and keeps the rest of the path.
    supervisor_.systemExecute("echo $PATH > " + out);
    EXPECT_EQ(testing::fileContents(out).rfind("/usr/bin:", 0), 0u) << testing::fileContents(out);
    // A command with its own parentheses and quotes stays one command.
    supervisor_.systemExecute("(echo 'a b') > " + out + " && echo \"$(echo c)\" >> " + out);
    EXPECT_EQ(testing::fileContents(out), "a b\nc\n");
}

TEST_F(TemporaryFilesTest, TheFolderIsTheProgramsOwn) {
    const std::string folder = supervisor_.temporaryDirectory();
    EXPECT_NE(fs::path(folder).lexically_normal(), fs::path("/tmp"));
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string plain = supervisor_.getTemporaryFileName(false);
    const std::string secure = supervisor_.getTemporaryFileName(true);
    for (const std::string& path : {plain, secure}) {
        ASSERT_EQ(fs::path(path).parent_path(), fs::path(folder));
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
        EXPECT_EQ(fs::path(path).extension(), ".txt");
    }
    const std::string plainName = fs::path(plain).filename();
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(plainName[0]))) << plainName;
    EXPECT_EQ(fs::path(secure).filename().string().rfind("secure", 0), 0u);
}

TEST_F(TemporaryFilesTest, TwoThreadsAtOnceGetTwoFiles) {
    // On the virtual clock both threads see the very same time.
    fnd::Clock::useVirtualClock();
    std::vector<std::string> names(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i) {
        threads.emplace_back([&, i] { names[i] = supervisor_.getTemporaryFileName(i % 2 == 0); });
    }
    for (auto& thread : threads) thread.join();
    fnd::Clock::useRealClock();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& name : names) EXPECT_TRUE(fs::is_regular_file(name)) << name;
    supervisor_.removeTemporaryFiles();
    for (const auto& name : names) EXPECT_FALSE(fs::exists(name)) << "the clean-up still knows " << name;
}

TEST_F(TemporaryFilesTest, CleanUpRemovesWhatItsRulesNameAndNothingElse) {
    const std::string folder = supervisor_.temporaryDirectory();
    // Hidden names and folders of parts go too; a hidden name that no rule names stays.
    for (const char* name : {"2016-05-01.txt", "a-b", "abc-1.zip", "tessaly.pdf", "keep.me", "notes.idx",
                             "CONTACTS.tar", "app.tbz", "pkg.deb", "x.tessarc", "plain", "Debs.TXT", "tessaly",
                             ".NOTES-001", ".keep", "SMS-000"}) {
        testing::writeFile(folder + "/" + name, "x");
    }
    fs::create_directories(folder + "/7folder/inner");
    fs::create_directories(folder + "/CALENDAR-002/inner-1");
    fs::create_directories(folder + "/Photos/album");
    fs::create_directories(folder + "/keepdir");
    // Outside the program's folder nothing is touched, however its names look.
    testing::writeFile("/tmp/2016-05-01.txt", "x");
    testing::writeFile("/tmp/outside-1", "x");

    // The walk alone does it: no command runs.
    auto shell = std::make_shared<dev::RecordingShellRunner>();
    {
        dev::ScopedShellRunner scoped(shell);
        supervisor_.removeTemporaryFiles();
    }
    EXPECT_EQ(shell->commands(), std::vector<std::string>{});
    EXPECT_EQ(entries(folder), (std::set<std::string>{"keep.me", "plain", "Debs.TXT", "Photos", "keepdir", ".keep"}));
    EXPECT_TRUE(fs::exists("/tmp/2016-05-01.txt"));
    EXPECT_TRUE(fs::exists("/tmp/outside-1"));

    fs::create_directories(folder + "/debs");
    supervisor_.removeTemporaryFolders();
    EXPECT_EQ(entries(folder), (std::set<std::string>{"keep.me", "plain", "Debs.TXT", "keepdir", ".keep"}));
    supervisor_.removeTemporaryFolders(); // nothing left to find: only logged
}

TEST_F(TemporaryFilesTest, DeletingAFileLeavesFoldersAlone) {
    const std::string folder = supervisor_.temporaryDirectory();
    fs::create_directories(folder + "/keepdir/x");
    EXPECT_TRUE(supervisor_.deleteFileAtPath(folder + "/keepdir"));
    EXPECT_TRUE(fs::exists(folder + "/keepdir/x"));
    EXPECT_TRUE(supervisor_.deleteFileAtPath(folder + "/missing"));
    testing::writeFile(folder + "/keep.file", "x");
    EXPECT_TRUE(supervisor_.deleteFileAtPath(folder + "/keep.file"));
    EXPECT_FALSE(fs::exists(folder + "/keep.file"));
    fs::remove_all(folder + "/keepdir");
}

} // namespace
} // namespace tessaly
