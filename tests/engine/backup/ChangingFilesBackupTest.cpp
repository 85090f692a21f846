// Files that do not hold still while the backup reads them, with the real tar inside a device: a database cut short
// while tar reads it (tar stores it padded with zeros and ends with status 1) is archived again, or left out and
// named when it shrinks again; a path below a kind's folder too long to reach is measured past, left out and named,
// and the rest of the kind is backed up.
#include "engine/backup/BackupTestSupport.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

namespace tessaly::backup_testing {
namespace {

using namespace archive_layout;

constexpr char kNotesFolder[] = "/var/mobile/Library/Notes";
constexpr char kDatabase[] = "/var/mobile/Library/Notes/journal.db";
constexpr char kOriginal[] = "/tmp/journal.db.original";
constexpr char kShrinkScript[] = "/tmp/shrink-journal.sh";
constexpr char kShrunkOnce[] = "/tmp/journal-shrunk";

class ChangingFilesTest : public BackupTest {
protected:
    void TearDown() override {
        EXPECT_EQ(std::system("rm -rf /var/mobile/Library/Notes/journal.db /var/mobile/Library/Notes/deep /tmp/journal*"), 0);
        BackupTest::TearDown();
    }

    // tar runs the helper at each checkpoint (every 200 KiB it writes): once tar holds the database open and the
    // file is still whole, the helper cuts it to its first MiB, as a database does when it checkpoints its journal.
    // With `everyPass`, each archiving of the kind finds the database whole again, as an app that keeps writing it.
    void cutShortWhileRead(bool everyPass) {
        sh("head -c 8388608 /dev/urandom > " + std::string(kOriginal) + " && cp " + kOriginal + " " + kDatabase);
        std::ofstream(kShrinkScript) << "#!/bin/sh\n"
                                     << (everyPass ? "" : std::string("[ -e ") + kShrunkOnce + " ] && exit 0\n")
                                     // tar runs the helper through a shell: tar is that shell's parent.
                                     << "tar=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
                                     << "ls -l /proc/$tar/fd 2>/dev/null | grep -q journal.db || exit 0\n"
                                     << "[ $(stat -c %s " << kDatabase << ") -eq 8388608 ] || exit 0\n"
                                     << "truncate -s 1M " << kDatabase << " && touch " << kShrunkOnce << "\n";
        sh(std::string("chmod 755 ") + kShrinkScript);
        shell_->onCommandContaining("\"/var/mobile/Library/Notes\"", [this, everyPass](const std::string& line) {
            ++notesArchivings_;
            if (everyPass) sh(std::string("cp ") + kOriginal + " " + kDatabase);
            std::string withHelper = line;
            const size_t tar = withHelper.find("tar ");
            withHelper.insert(tar + 4, std::string("--checkpoint=20 --checkpoint-action=exec=") + kShrinkScript + " ");
            return dev::SystemShellRunner().run(withHelper);
        });
    }

    static void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    std::string storedNotes(const BackupSession& session) {
        return joinedParts(sessionFolder(session), kNotes, "/tmp/journal-notes.tar");
    }

    int notesArchivings_ = 0;
};

TEST_F(ChangingFilesTest, AFileCutShortWhileReadIsArchivedAgainAndNeverStoredAsZeros) {
    choose({StockAppKind::Notes});
    cutShortWhileRead(false);

    auto session = runBackup();

    ASSERT_TRUE(session);
    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Done) << lastResult_.cause;
    EXPECT_EQ(notesArchivings_, 2);
    EXPECT_TRUE(lastResult_.leftOut.empty()) << leftOutText(lastResult_.leftOut);
    // What the backup holds of it is the file as it is now, whole: no MiB of it is zeros.
    const std::string archive = storedNotes(*session);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(std::system(("tar -xOf " + archive + " var/mobile/Library/Notes/journal.db | cmp -s - " + kDatabase).c_str()),
              0);
}

TEST_F(ChangingFilesTest, AFileCutShortEachTimeIsLeftOutAndNamed) {
    choose({StockAppKind::Notes});
    cutShortWhileRead(true);

    auto session = runBackup();

    ASSERT_TRUE(session);
    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Done) << lastResult_.cause;
    EXPECT_EQ(notesArchivings_, 3);
    const std::string named = leftOutText(lastResult_.leftOut);
    EXPECT_THAT(named, ::testing::HasSubstr(fnd::localizedFormat(
                           "BACKUP_LEFT_OUT_CHANGED", fnd::localizedFormat("BACKUP_ITEM_OF_FOLDER", kDatabase,
                                                                           fnd::localizedString("NOTES_LABEL")))));
    const std::string members = listing(storedNotes(*session));
    EXPECT_THAT(members, ::testing::HasSubstr("var/mobile/Library/Notes/notes.sqlite"));
    EXPECT_THAT(members, ::testing::Not(::testing::HasSubstr("journal.db")));
}

// A path of 4,456 bytes in Notes: more than the system lets a path name, so the scan cannot walk it. Notes stays
// chosen with what could be measured, is backed up without that folder, and the end alert names it.
TEST_F(ChangingFilesTest, APathTooLongToWalkIsMeasuredPastAndNamed) {
    // Each level made inside the one before it, as an app may nest folders: no path of it is ever named whole.
    sh("python3 -c \"import os\n"
       "fd = os.open('/var/mobile/Library/Notes', os.O_RDONLY)\n"
       "os.mkdir('deep', dir_fd=fd); fd = os.open('deep', os.O_RDONLY, dir_fd=fd)\n"
       "for i in range(21):\n"
       "    name = 'd%0200d' % i; os.mkdir(name, dir_fd=fd); fd = os.open(name, os.O_RDONLY, dir_fd=fd)\n"
       "f = os.open('leaf.txt', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd); os.write(f, b'deep'); os.close(f)\n\"");
    choose({StockAppKind::Notes});
    manager_->setAppleStockAppsSize();
    EXPECT_TRUE(manager_->stockAppChoices().has(StockAppKind::Notes)) << "the scan keeps Notes chosen";
    EXPECT_GT(manager_->stockAppChoices().size(StockAppKind::Notes), 0.0);

    auto session = runBackup();

    ASSERT_TRUE(session);
    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Done) << lastResult_.cause;
    ASSERT_EQ(lastResult_.leftOut.size(), 1u);
    EXPECT_THAT(lastResult_.leftOut.front().name, ::testing::StartsWith("/var/mobile/Library/Notes/deep/d"));
    EXPECT_THAT(leftOutText(lastResult_.leftOut), ::testing::HasSubstr(" could not be read"));
    const std::string members = listing(storedNotes(*session));
    EXPECT_THAT(members, ::testing::HasSubstr("var/mobile/Library/Notes/notes.sqlite"));
    EXPECT_THAT(members, ::testing::Not(::testing::HasSubstr("leaf.txt")));
}

} // namespace
} // namespace tessaly::backup_testing
