// What the FTP client reads and writes as text: the storage root it derives, the transfer bar's rate texts, the
// listings it accepts from a server, the transcript it keeps, and what a failure report's reply means.
#include "storage/ftp/FtpServerSettings.h"
#include "storage/ftp/FtpTransferBar.h"
#include "storage/ftp/protocol/FtpListing.h"
#include "storage/ftp/protocol/FtpReply.h"
#include "storage/ftp/protocol/FtpTranscript.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {

TEST(FtpTexts, RootAlwaysEndsInTheProgramFolder) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"backups", "/backups/Tessaly"},   {"/data/Tessaly", "/data/Tessaly"},
        {"/data/MyTessaly", "/data/MyTessaly"}, {"", "/Tessaly"},
        {std::nullopt, "/Tessaly"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(FtpServerSettings::normalizedRoot(given), expected) << given.value_or("(none)");
    }
}

TEST(FtpTexts, BarSaysWhatTheTransferDoes) {
    struct Case {
        int64_t bytes;
        double bytesPerSecond;
        int64_t total;
        bool downloading;
        bool final;
        const char* text;
    };
    const Case cases[] = {
        {500, 524288, 1000, false, false, "UP: 50% @ 512Kb/s"},
        {250, 2097152, 1000, true, false, "DL: 25% @ 2.00Mb/s"},
        // Nothing moves yet (the server has not answered or connected), nor once the transfer is over, whole or not:
        // no bar.
        {0, 0, 1000, false, false, ""},
        {1000, 524288, 1000, false, true, ""},
        {500, 524288, 1000, false, true, ""},
        // An empty file, and one whose size the server did not tell, have nothing to show.
        {0, 0, 0, false, true, ""},
        {4096, 2048, -1, true, true, ""},
    };
    for (const Case& c : cases) {
        ftp::TransferCounters counters;
        counters.bytes = c.bytes;
        counters.bytesPerSecond = c.bytesPerSecond;
        EXPECT_EQ(FtpTransferBar::stepText(counters, c.total, c.downloading, c.final), c.text);
    }
}

TEST(FtpTexts, HostileListedNamesNeverComeOut) {
    const std::string mlsd = "type=cdir;size=0; .\r\n"
                             "type=pdir;size=0; ..\r\n"
                             "type=dir;size=0; ..\r\n"
                             "type=dir;size=0; a/b\r\n"
                             "type=file;size=4; x\\y.tessarc\r\n"
                             "type=file;size=4; evil.tessarc\r\n"
                             "DELE keep.tessarc\r\n"
                             "type=OS.unix=symlink;size=9; link\r\n"
                             "type=file;size=3000000000; 2016-01-02_10~00~00.tessarc\r\n"
                             "type=dir;size=0; Anna's iPhone\r\n";
    const auto entries = ftp::parseMlsdListing(mlsd);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "evil.tessarc");
    EXPECT_TRUE(entries[1].isSymlink);
    // Application archives pass 2 GiB.
    EXPECT_EQ(entries[2].size, 3000000000);
    EXPECT_TRUE(entries[3].isDirectory);

    const auto unix = ftp::parseUnixListing("drwxr-xr-x 2 u g 4096 Jan  1 12:00 ..\r\n"
                                            "drwxr-xr-x 2 u g 4096 Jan  1 12:00 My iPhone\r\n"
                                            "lrwxrwxrwx 1 u g 4 Jan  1 12:00 up -> ../..\r\n"
                                            "-rw-r--r-- 1 u g 12 Jan  1 12:00 2016-01-02_10~00~00.tessarc\r\n");
    ASSERT_EQ(unix.size(), 3u);
    EXPECT_EQ(unix[0].name, "My iPhone");
    EXPECT_TRUE(unix[0].isDirectory);
    EXPECT_EQ(unix[1].name, "up");
    EXPECT_TRUE(unix[1].isSymlink);
    EXPECT_EQ(unix[2].size, 12);
}

TEST(FtpTexts, TranscriptMasksThePasswordAndKeepsTheLastFailure) {
    ftp::FtpTranscript transcript;
    transcript.addCommand("USER backup\r\n");
    transcript.addCommand("PASS s3cret\r\n");
    transcript.addReply("530-Login\r\n530 incorrect.\r\n");
    transcript.addCommand("QUIT\r\n");
    transcript.addReply("221 Goodbye.\r\n");
    EXPECT_THAT(transcript.text(), HasSubstr("> PASS ****"));
    EXPECT_THAT(transcript.text(), Not(HasSubstr("s3cret")));
    EXPECT_EQ(transcript.lastFailureReply(), "530-Login\n530 incorrect.");
    EXPECT_EQ(transcript.lastReply(), "221 Goodbye.");
}

// The judge of a failure report: the reply's code decides (a full server also by the words of a full disk under
// another code, and stock pyftpdlib's reset upload), a missing path only where the server says it is not there,
// and libcurl's words where no refusal came. Only the reply the report names counts, never a number elsewhere in it.
// Only a server that stopped answering, or is not running, is worth another try; a stall is not sent again.
TEST(FtpTexts, FailureReportsAreJudgedByTheServersReply) {
    using Kind = ftp::FailureKind;
    struct Case {
        const char* report;
        int code;
        Kind kind;
    };
    const Case cases[] = {
        {"Upload of </T/a> failed: server did not report OK, got 552\n"
         "Server reply: 552 Requested file action aborted. Exceeded storage allocation.",
         552, Kind::StorageFull},
        {"Upload of </T/a> failed: Failed FTP upload: 452\nServer reply: 452 Insufficient storage space.", 452,
         Kind::StorageFull},
        {"Upload of </T/a> failed\nServer reply: 552-Quota exceeded\n552 File not kept.", 552, Kind::StorageFull},
        // pyftpdlib on a full disk (as Debian ships it, the system's words lost); ProFTPD with a quota.
        {"Upload of </T/a> failed\nServer reply: 426 No space left on device; transfer aborted.", 426, Kind::StorageFull},
        {"Upload of </T/a> failed: Send failure: Broken pipe\nServer reply: 426 None; transfer aborted.", 426,
         Kind::StorageFull},
        {"Upload of </T/a> failed\nServer reply: 451 Transfer aborted. Disk quota exceeded", 451, Kind::StorageFull},
        // ProFTPD when the last bytes that fitted on a filling disk were written; the same of a download is the
        // server's disk failing.
        {"Upload of </T/a> failed: server did not report OK, got 451\nServer reply: 451 Transfer aborted. "
         "Input/output error",
         451, Kind::StorageFull},
        {"Download of </T/a> failed\nServer reply: 451 Transfer aborted. Input/output error", 451, Kind::NoAnswer},
        {"Upload of </T/a> failed: Failed FTP upload: 550\nServer reply: 550 Permission denied.", 550, Kind::Refused},
        {"SIZE </T/a>: QUOT command failed with 550\nServer reply: 550 No such file or directory.", 550, Kind::Missing},
        {"SIZE </T/a>: QUOT command failed with 550\nServer reply: 550 /T/a is not retrievable.", 550, Kind::Missing},
        // vsftpd's answer for a missing folder and a forbidden one alike proves nothing gone.
        {"Listing </T> failed\nServer reply: 550 Failed to change directory.", 550, Kind::Refused},
        {"Login to h failed: Access denied: 530\nServer reply: 530 Login incorrect.", 530, Kind::LoginRefused},
        {"Upload of </T/a> failed\nServer reply: 421 Too many connections.", 421, Kind::NoAnswer},
        {"Upload of </T/a> failed: Failed sending data to the peer\n"
         "Server reply: 150 File status okay. About to open data connection.",
         150, Kind::NoAnswer},
        {"Upload of </T/552 No space left on device> failed: Failure when receiving data from the peer", 0,
         Kind::NoAnswer},
        {"Listing </T> failed: Operation too slow. Less than 1 bytes/sec transferred the last 2 seconds", 0,
         Kind::Stalled},
        {"Login to h failed: Couldn't connect to server", 0, Kind::Unreachable},
        {"The certificate of h is not trusted: login refused", 0, Kind::Untrusted},
        {"Transfer aborted", 0, Kind::Canceled},
        {"Refused to send a path or command holding CR, LF or NUL", 0, Kind::Other},
        {"", 0, Kind::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(ftp::reportedReplyCode(c.report), c.code);
        EXPECT_EQ(ftp::failureKind(c.report), c.kind);
        EXPECT_EQ(ftp::mayPassLater(c.report), c.kind == Kind::NoAnswer || c.kind == Kind::Unreachable);
    }
}

} // namespace tessaly::testing
