// Whole reads, exclusive creates and atomic replacement, and what each does with links, FIFOs and devices.
#include "FileTestSupport.h"

#include "fnd/files/Accounts.h"
#include "fnd/files/AtomicFileWriter.h"

#include <chrono>
#include <fcntl.h>
#include <future>

namespace fnd::testing {
namespace {

// Each path that is not a regular file has to fail with its own reason, and without blocking. The
// link is refused even though its target is a readable file.
TEST_F(FileTest, ReadsOnlyRegularFilesAndNeverWaits) {
    put("plain", "hello");
    link(at("plain"), "link");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(createFolder(at("folder")).ok());
    // No failure means that the read has to succeed and return "hello".
    struct Case {
        std::string path;
        std::optional<FileFailure> failure;
    };
    const Case cases[] = {
        {at("plain"), std::nullopt},
        {at("missing"), FileFailure::NotFound},
        {at("link"), FileFailure::IsLink},
        {at("fifo"), FileFailure::NotRegularFile},
        {at("folder"), FileFailure::NotRegularFile},
        {"/dev/zero", FileFailure::NotRegularFile},
    };
    for (const Case& c : cases) {
        // A FIFO without a writer would hold a blocking open forever; the read has to come back at once.
        auto pending = std::async(std::launch::async, [&] { return readFile(c.path); });
        // Five seconds is only the limit for calling the read stuck.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.path;
        const auto result = pending.get();
        if (!c.failure) {
            EXPECT_EQ(result.value(), "hello");
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error().failure, *c.failure) << result.error().text;
        // The error text has to name the path, so that a message read on its own tells which file
        // failed.
        EXPECT_NE(result.error().text.find(c.path), std::string::npos) << result.error().text;
    }
}

TEST_F(FileTest, ReadStopsAtTheCap) {
    put("ten", std::string(10, 'x'));
    EXPECT_EQ(readFile(at("ten"), 10).value(), std::string(10, 'x')) << "exactly the cap fits";
    // One byte over the cap is an error, not a shortened result.
    const auto tooLarge = readFile(at("ten"), 9);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error().failure, FileFailure::TooLarge);
    put("empty", "");
    EXPECT_EQ(readFile(at("empty"), 0).value(), "");
    // /proc files report size 0 and hold more: the cap must hold while reading, not only by the size.
    const auto proc = readFile("/proc/self/status", 16);
    ASSERT_FALSE(proc.ok());
    EXPECT_EQ(proc.error().failure, FileFailure::TooLarge);
}

TEST_F(FileTest, CreateIsExclusiveAndKeepsTheAskedMode) {
    // Under 0077 a plain open asking for 0644 would give 0600, so the check below passes only if
    // the mode is set apart from the umask. The umask belongs to the whole process, so it is put
    // back at once; the create in between uses EXPECT, because an ASSERT would return before that.
    const mode_t previous = ::umask(0077);
    EXPECT_TRUE(createFile(at("shared"), "a", 0644).ok());
    ::umask(previous);
    EXPECT_EQ(modeOf("shared"), 0644u) << "the umask must not narrow an explicit mode";
    EXPECT_TRUE(createFile(at("private"), "b").ok());
    EXPECT_EQ(modeOf("private"), 0600u);

    // The second create must fail and also leave the first content, "a", as it was.
    const auto again = createFile(at("shared"), "c");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().failure, FileFailure::Exists);
    EXPECT_EQ(contents("shared"), "a");

    // A dangling link planted at the name must not make us create (and fill) its target.
    link(at("victim"), "planted");
    EXPECT_EQ(createFile(at("planted"), "d").error().failure, FileFailure::Exists);
    EXPECT_FALSE(fileExists(at("victim")));
}

TEST_F(FileTest, OverwriteReplacesContentOfPlainFilesOnly) {
    // Longer than "new" on purpose: if the old content were not cut off, its tail would show after
    // the new text.
    put("file", "a longer original");
    EXPECT_TRUE(overwriteFile(at("file"), "new").ok());
    EXPECT_EQ(contents("file"), "new");
    link(at("file"), "link");
    EXPECT_EQ(overwriteFile(at("link"), "through").error().failure, FileFailure::IsLink);
    EXPECT_EQ(contents("file"), "new");
    // Overwriting needs an existing file; it does not create one.
    EXPECT_EQ(overwriteFile(at("missing"), "x").error().failure, FileFailure::NotFound);
    EXPECT_FALSE(fileExists(at("missing")));
}

TEST_F(FileTest, AtomicWriteReplacesTheEntryNotWhatALinkPointsTo) {
    put("target", "old");
    EXPECT_TRUE(writeFileAtomically(at("target"), "new", 0644).ok());
    EXPECT_EQ(contents("target"), "new");
    EXPECT_EQ(modeOf("target"), 0644u);
    EXPECT_TRUE(writeFileAtomically(at("fresh"), "first").ok());
    // Without a mode argument the file is for its owner alone, as with createFile.
    EXPECT_EQ(modeOf("fresh"), 0600u);

    put("elsewhere", "keep");
    link(at("elsewhere"), "pointer");
    // The new file takes over the name "pointer", so the link itself disappears and "elsewhere"
    // keeps its text. This differs from overwriteFile, which refuses a link.
    EXPECT_TRUE(writeFileAtomically(at("pointer"), "replaced").ok());
    EXPECT_FALSE(isSymlink(at("pointer")));
    EXPECT_EQ(contents("pointer"), "replaced");
    EXPECT_EQ(contents("elsewhere"), "keep");

    EXPECT_EQ(writeFileAtomically(at("no/such/folder"), "x").error().failure, FileFailure::NotFound);
    // The exact list would show a leftover from any write above, the failed one included.
    EXPECT_EQ(listFolder(root_).value(), (std::vector<std::string>{"elsewhere", "fresh", "pointer", "target"}))
        << "no temporary file is left behind";
}

TEST_F(FileTest, AtomicWriterShowsNothingUntilCommitted) {
    put("target", "old");
    {
        // This writer leaves its scope without a commit, so its destructor has to clean up. Until
        // then the half-written text must not be visible under the target's name.
        auto writer = AtomicFileWriter::begin(at("target"));
        ASSERT_TRUE(writer.ok());
        EXPECT_TRUE(writer.value().write("half").ok());
        EXPECT_EQ(contents("target"), "old");
    }
    EXPECT_EQ(listFolder(root_).value(), std::vector<std::string>{"target"}) << "a dropped writer leaves nothing";
    EXPECT_EQ(contents("target"), "old");

    auto writer = AtomicFileWriter::begin(at("target"), 0640);
    ASSERT_TRUE(writer.ok());
    // Writes add up in order: "whole " and "file" become "whole file" at the commit.
    EXPECT_TRUE(writer.value().write("whole ").ok());
    EXPECT_TRUE(writer.value().write("file").ok());
    EXPECT_TRUE(writer.value().commit().ok());
    EXPECT_EQ(contents("target"), "whole file");
    EXPECT_EQ(modeOf("target"), 0640u);
    EXPECT_FALSE(writer.value().commit().ok()) << "a finished writer refuses further work";
}

TEST_F(FileTest, UniqueNamesAreFreshAndPrivate) {
    const std::string first = createUniqueFile(at("part-"), ".txt").value();
    const std::string second = createUniqueFile(at("part-"), ".txt").value();
    EXPECT_NE(first, second);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(first.rfind(at("part-"), 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 4), ".txt");
    EXPECT_EQ(fileInfo(first).value().permissions, 0600u);
    const std::string folder = createUniqueFolder(at("work.")).value();
    EXPECT_TRUE(isDirectory(folder));
    // A folder needs the execute bit to be entered, hence 0700 where the file has 0600.
    EXPECT_EQ(fileInfo(folder).value().permissions, 0700u);
}

TEST_F(FileTest, PrivateFolderIsOursAndNoLink) {
    EXPECT_TRUE(createPrivateFolder(at("new")).ok());
    EXPECT_EQ(modeOf("new"), 0700u);
    ASSERT_TRUE(createFolder(at("open"), 0755).ok());
    // Set by chmod, which the umask does not affect, so the folder is truly open to everyone
    // before createPrivateFolder has to close it.
    ASSERT_EQ(::chmod(at("open").c_str(), 0777), 0);
    EXPECT_TRUE(createPrivateFolder(at("open")).ok());
    EXPECT_EQ(modeOf("open"), 0700u) << "an existing folder of ours is closed again";

    ASSERT_TRUE(createFolder(at("real")).ok());
    link(at("real"), "decoy");
    put("file", "");
    ASSERT_TRUE(createFolder(at("theirs"), 0700).ok());
    // On Linux, giving a folder to another user normally takes privileges. It is asserted because
    // the "theirs" case below means nothing if the owner did not change.
    ASSERT_TRUE(setOwner(at("theirs"), 501, 501).ok());
    struct Case {
        const char* name;
        FileFailure failure;
    };
    // Each entry already exists but cannot serve as a private folder: a link to a folder, a plain
    // file, and a folder with the right mode but another owner.
    for (const Case& c : {Case{"decoy", FileFailure::IsLink}, Case{"file", FileFailure::NotDirectory},
                          Case{"theirs", FileFailure::NotOwned}}) {
        const auto result = createPrivateFolder(at(c.name));
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().failure, c.failure) << result.error().text;
    }
    // A mode change that followed "decoy" would have turned this into 0700.
    EXPECT_EQ(modeOf("real"), 0755u) << "the folder behind the link is left alone";
}

TEST_F(FileTest, PermissionsAndOwnersChangeTheEntryItself) {
    put("file", "x");
    link(at("file"), "link");
    // Refused and not passed on to the target, which the next check shows still at 0644.
    EXPECT_EQ(setPermissions(at("link"), 0777).error().failure, FileFailure::IsLink);
    EXPECT_EQ(modeOf("file"), 0644u);
    // The leading 4 is the set-user-ID bit, which has to survive along with the 0750 permissions.
    EXPECT_TRUE(setPermissions(at("file"), 04750).ok());
    EXPECT_EQ(modeOf("file"), 04750u);

    // Unlike setPermissions, setOwner accepts a link and changes the link's own owner. fileInfo
    // then reads 501 from the link, while fileInfoFollowingLinks reads the unchanged owner of the
    // target.
    EXPECT_TRUE(setOwner(at("link"), 501, std::nullopt).ok());
    EXPECT_EQ(fileInfo(at("link")).value().owner, 501u);
    EXPECT_EQ(fileInfo(at("file")).value().owner, effectiveUserId()) << "the target keeps its owner";
    EXPECT_EQ(fileInfoFollowingLinks(at("link")).value().owner, effectiveUserId());
    EXPECT_EQ(setOwner(at("missing"), 501, 501).error().failure, FileFailure::NotFound);
}

// Looks accounts up in both directions, by number and by name. An unknown name or number gives an
// empty optional, not an error. Group 0 is "wheel" here, where Linux systems usually call it
// "root".
TEST(AccountsTest, NamesOfTheDevicesAccounts) {
    EXPECT_EQ(userNameOf(0), "root");
    EXPECT_EQ(userIdNamed("mobile"), 501u);
    EXPECT_EQ(userNameOf(501), "mobile");
    EXPECT_EQ(groupIdNamed("mobile"), 501u);
    EXPECT_EQ(groupNameOf(0), "wheel");
    EXPECT_EQ(userIdNamed("nobody-of-that-name"), std::nullopt);
    EXPECT_EQ(userNameOf(987654), std::nullopt);
}

} // namespace
} // namespace fnd::testing
