// What the FTP client reads and writes as text: the storage root it derives, the transfer bar's rate texts, the
// listings it accepts from a server, the transcript it keeps, and what a failure report's reply means.
#include "storage/ftp/FtpServerSettings.h"
#include "storage/ftp/FtpTransferBar.h"
#include "storage/ftp/protocol/FtpListing.h"
#include "storage/ftp/protocol/FtpReply.h"
#include "storage/ftp/protocol/FtpTranscript.h"

#include <curl/curl.h>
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
// Only a server that stopped answering, or is not running, is worth another try; a stall is not sent again. The kind
// comes from libcurl's code and the reply's code: a server that words its replies otherwise keeps its causes, and
// only the stock servers' own replies in the table say more than their code.
TEST(FtpTexts, FailuresAreJudgedByTheirCodesNeverByTheirWords) {
    using Kind = ftp::FailureKind;
    struct Case {
        CURLcode transport;
        const char* reply;
        bool upload;
        Kind kind;
    };
    const Case cases[] = {
        {CURLE_UPLOAD_FAILED, "552 Requested file action aborted. Exceeded storage allocation.", true, Kind::StorageFull},
        {CURLE_UPLOAD_FAILED, "452 Insufficient storage space.", true, Kind::StorageFull},
        {CURLE_UPLOAD_FAILED, "552 Speicherplatz erschöpft.", true, Kind::StorageFull},
        // pyftpdlib on a full disk (and as Debian ships it, the system's words lost); ProFTPD with a quota and on a
        // filling disk; the same reply to a download is the server's disk failing.
        {CURLE_SEND_ERROR, "426 No space left on device; transfer aborted.", true, Kind::StorageFull},
        {CURLE_SEND_ERROR, "426 None; transfer aborted.", true, Kind::StorageFull},
        {CURLE_UPLOAD_FAILED, "451 Transfer aborted. Disk quota exceeded", true, Kind::StorageFull},
        {CURLE_UPLOAD_FAILED, "451 Transfer aborted. Input/output error", true, Kind::StorageFull},
        {CURLE_PARTIAL_FILE, "451 Transfer aborted. Input/output error", false, Kind::NoAnswer},
        // A 426 in other words is an aborted transfer, not a full disk.
        {CURLE_SEND_ERROR, "426 Übertragung abgebrochen.", true, Kind::NoAnswer},
        {CURLE_UPLOAD_FAILED, "550 Permission denied.", true, Kind::Refused},
        {CURLE_QUOTE_ERROR, "550 No such file or directory.", false, Kind::Missing},
        {CURLE_QUOTE_ERROR, "550 /T/a: No such file or directory", false, Kind::Missing},
        {CURLE_QUOTE_ERROR, "550 /T/a is not retrievable.", false, Kind::Missing},
        // libcurl found no file to fetch, whatever words the server chose.
        {CURLE_REMOTE_FILE_NOT_FOUND, "550 Datei nicht gefunden.", false, Kind::Missing},
        // vsftpd's answer for a missing folder and a forbidden one alike proves nothing gone.
        {CURLE_REMOTE_ACCESS_DENIED, "550 Failed to change directory.", false, Kind::Refused},
        {CURLE_LOGIN_DENIED, "530 Login incorrect.", false, Kind::LoginRefused},
        {CURLE_LOGIN_DENIED, "530 Anmeldung abgelehnt.", false, Kind::LoginRefused},
        {CURLE_UPLOAD_FAILED, "421 Too many connections.", true, Kind::NoAnswer},
        {CURLE_SEND_ERROR, "150 File status okay. About to open data connection.", true, Kind::NoAnswer},
        {CURLE_RECV_ERROR, "", true, Kind::NoAnswer},
        {CURLE_OPERATION_TIMEDOUT, "150 Here comes the directory listing.", false, Kind::Stalled},
        {CURLE_COULDNT_CONNECT, "", false, Kind::Unreachable},
        {CURLE_PEER_FAILED_VERIFICATION, "", false, Kind::Untrusted},
        {CURLE_ABORTED_BY_CALLBACK, "226 Transfer complete.", false, Kind::Canceled},
        // The session refused the request itself, before libcurl was asked.
        {CURLE_OK, "", false, Kind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        SCOPED_TRACE(curl_easy_strerror(c.transport));
        ftp::FailureFacts facts;
        facts.transportCode = c.transport;
        facts.reply = c.reply;
        facts.upload = c.upload;
        facts.canceled = c.transport == CURLE_ABORTED_BY_CALLBACK;
        EXPECT_EQ(ftp::failureKind(facts), c.kind);
        EXPECT_EQ(ftp::mayPassLater(c.kind), c.kind == Kind::NoAnswer || c.kind == Kind::Unreachable);
    }
    EXPECT_EQ(ftp::replyCode("552 Full."), 552);
    EXPECT_EQ(ftp::replyCode("Full."), 0);
}

} // namespace tessaly::testing
