// A restore never leaves the phone worse than it found it: with Notes on a small file system of its own (as the
// phone's data partition is not its root), a kind that cannot fit writes nothing and says how much it needs, and a
// disk that another program fills during the unpack leaves every file of the phone whole; files that cannot be
// written (a folder in their place, a path longer than the device takes) are named with their cause while the rest of
// the kind comes back.
#include "RestoreTestSupport.h"

#include "engine/IndexedDataRestoreOperation.h"
#include "engine/RestoreOperationReport.h"

namespace tessaly::testing {
namespace {

constexpr char kNotes[] = "/var/mobile/Library/Notes";
constexpr char kCalendar[] = "/var/mobile/Library/Calendar";
// The device's tar is tests/engine/restore/filling-tar: it lets another program fill Notes' file system (all but
// 3 MiB of it) when the test leaves this file, just before it unpacks.
constexpr char kFillNow[] = "/tmp/fill/now";
constexpr char kFiller[] = "/var/mobile/Library/Notes/filler";

class WriteOutcomeTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        ASSERT_TRUE(fs::exists(kNotes));
        sh("rm -f /etc/apt/sources.list.d/*.list");
        sh(std::string("rm -rf ") + kNotes + "/* " + kFiller);
        sh(std::string("printf 'the phone' > ") + kNotes + "/notes.sqlite && chown -R 501:501 " + kNotes);
    }
    void TearDown() override {
        sh(std::string("rm -rf /tmp/fill ") + kFiller);
        RestoreTest::TearDown();
    }

    // A session whose Notes kind holds `files` (name below Notes to bytes of zeros).
    std::shared_ptr<BackupSession> notesSession(const std::vector<std::pair<std::string, size_t>>& files) {
        sh("rm -rf /tmp/notes && mkdir -p /tmp/notes/var/mobile/Library/Notes");
        for (const auto& [name, bytes] : files) {
            sh("head -c " + std::to_string(bytes) + " /dev/zero > /tmp/notes/var/mobile/Library/Notes/" + name);
        }
        sh("tar -cf /tmp/notes.tar -C /tmp/notes var/mobile/Library/Notes && rm -rf /tmp/notes");
        auto session = makeCurrentSession();
        session->setHasNotesData(true);
        storeArchive(*session, "NOTES", "/tmp/notes.tar", 32 << 20);
        sh("rm -f /tmp/notes.tar");
        return session;
    }

    std::vector<RestoreProblem> runIndexedStep() {
        auto step = std::make_shared<IndexedDataRestoreOperation>();
        runOffMainThread(step);
        return step->problems();
    }
};

// What the end alert advises for these problems.
std::string adviceFor(const std::vector<RestoreProblem>& problems) {
    RestoreOperationReport report;
    report.problems = problems;
    return report.restoreAgainAdvice();
}

std::string lines(const std::vector<RestoreProblem>& problems) {
    std::string text;
    for (const auto& problem : problems) text += problem.line() + "\n";
    return text;
}

// 90 MiB of Notes onto its 80 MiB: today's free space of the root would let tar fill the disk.
TEST_F(WriteOutcomeTest, AKindThatCannotFitWritesNothingAndSaysWhatItNeeds) {
    notesSession({{"notes.sqlite", size_t{90} << 20}});

    const auto problems = runIndexedStep();

    EXPECT_EQ(readAll(std::string(kNotes) + "/notes.sqlite"), "the phone");
    EXPECT_EQ(treeOf(kNotes).size(), 1u);
    ASSERT_EQ(problems.size(), 1u) << lines(problems);
    EXPECT_EQ(problems.front().reason, RestoreReason::NoSpace);
    const std::string said = problems.front().line();
    EXPECT_THAT(said, ::testing::ContainsRegex("It needs 154(\\.0)? MB free in /var/mobile/Library/Notes"));
    EXPECT_THAT(said, ::testing::ContainsRegex("\\(90(\\.0)? MB for its files and 64(\\.0)? MB that the device keeps free\\)"));
    EXPECT_THAT(said, ::testing::ContainsRegex("and (79|80)(\\.[0-9])? MB are free there; nothing of it was written"));
    const std::string advice = adviceFor(problems);
    EXPECT_THAT(advice, ::testing::HasSubstr("Free some space on the device"));
}

// The kind fits when it is measured; then another program fills the disk before tar writes. The phone's notes.sqlite
// keeps its own bytes rather than a cut-off piece of the backup's, and no new file is left cut short.
TEST_F(WriteOutcomeTest, ADiskFilledDuringTheUnpackLeavesEveryFileWhole) {
    notesSession({{"notes.sqlite", size_t{6} << 20}, {"new.bin", size_t{2} << 20}});
    sh(std::string("mkdir -p /tmp/fill && chmod 0777 /tmp/fill && touch ") + kFillNow + " && chmod 0666 " + kFillNow);

    const auto problems = runIndexedStep();

    ASSERT_FALSE(fs::exists(kFillNow)) << "the unpack ran no tar";
    EXPECT_EQ(readAll(std::string(kNotes) + "/notes.sqlite"), "the phone");
    const fs::path added = std::string(kNotes) + "/new.bin";
    EXPECT_TRUE(!fs::exists(added) || fs::file_size(added) == (size_t{2} << 20));
    for (const auto& [path, contents] : treeOf(kNotes)) {
        EXPECT_EQ(path.find("~tsy"), std::string::npos) << path << " was kept aside and left there";
    }
    ASSERT_EQ(problems.size(), 1u) << lines(problems);
    EXPECT_EQ(problems.front().reason, RestoreReason::NoSpace);
    EXPECT_THAT(problems.front().line(), ::testing::HasSubstr("filled up while it was written"));
    EXPECT_THAT(problems.front().line(), ::testing::ContainsRegex("which need 70(\\.0)? MB free to be restored"));
    EXPECT_THAT(problems.front().line(), ::testing::HasSubstr("/var/mobile/Library/Notes/notes.sqlite"));
}

// Calendar's database has a folder of the device in its place, and one file lies deeper than the 4,096 bytes a path
// may take: both are named with their cause, the other files come back, and the advice says what to move.
TEST_F(WriteOutcomeTest, FilesThatCannotBeWrittenAreNamedAndTheRestComesBack) {
    // No file system here holds such a path, so the archive is written as tar would have packed it elsewhere.
    sh("python3 -c 'import io, tarfile\n"
       "with tarfile.open(\"/tmp/cal.tar\", \"w\", format=tarfile.GNU_FORMAT) as tar:\n"
       "    for name, data in [(\"Calendar.sqlitedb\", b\"db\\n\"), (\"other.ics\", b\"ics\\n\"),\n"
       "                       (\"deep/\" + \"/\".join([\"d\" * 240] * 18) + \"/file\", b\"far\\n\")]:\n"
       "        info = tarfile.TarInfo(\"var/mobile/Library/Calendar/\" + name)\n"
       "        info.size = len(data)\n"
       "        tar.addfile(info, io.BytesIO(data))\n'");
    sh(std::string("rm -rf ") + kCalendar + " && mkdir -p " + kCalendar +
       "/Calendar.sqlitedb/inside && echo mine > " + kCalendar + "/Calendar.sqlitedb/inside/kept && chown -R 501:501 " +
       kCalendar);
    auto session = makeCurrentSession();
    session->setHasCalendarData(true);
    storeArchive(*session, "CALENDAR", "/tmp/cal.tar", 1 << 20);

    const auto problems = runIndexedStep();

    EXPECT_EQ(readAll(std::string(kCalendar) + "/other.ics"), "ics\n");
    EXPECT_EQ(readAll(std::string(kCalendar) + "/Calendar.sqlitedb/inside/kept"), "mine\n");
    ASSERT_EQ(problems.size(), 1u) << lines(problems);
    EXPECT_EQ(problems.front().reason, RestoreReason::InTheWay);
    const std::string said = problems.front().line();
    EXPECT_THAT(said, ::testing::HasSubstr("/var/mobile/Library/Calendar/Calendar.sqlitedb (a folder or file of the "
                                           "device stands in its place)"));
    EXPECT_THAT(said, ::testing::HasSubstr("(its path is too long for the device)"));
    EXPECT_THAT(said, ::testing::HasSubstr("the rest came back"));
    EXPECT_LT(said.size(), 2000u) << "a long path is shortened for the person";
    const std::string advice = adviceFor(problems);
    EXPECT_THAT(advice, ::testing::HasSubstr("Move or rename what stands in the place"));
    EXPECT_THAT(advice, ::testing::Not(::testing::HasSubstr("free space")));
    sh(std::string("rm -rf ") + kCalendar + "/deep /tmp/cal.tar");
}

} // namespace
} // namespace tessaly::testing
