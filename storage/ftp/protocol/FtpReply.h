#pragma once
// What a failed FTP request means, read from the session's failure report, which ends with the server's reply to it
// ("...\nServer reply: 552 Exceeded storage allocation."), or else names what libcurl met (a refused connection, a
// time-out, a reset): the one judge of the FTP client, as HTTP's is the web layer's status mapping. It says what kind
// of failure a report is (the login refused, the storage full, a missing path, a server that does not answer, a
// cancel, a refusal) and whether the same request may pass when sent again later. Nobody above it reads a report's
// words.
#include <string_view>

namespace ftp {

// What a failure report puts before the server's last reply.
inline constexpr std::string_view kServerReplyMark = "\nServer reply: ";
// The report of a request that a cancel stopped.
inline constexpr std::string_view kAbortedReport = "Transfer aborted";
// The report of a failed upload begins so ("Upload of </T/a> failed...").
inline constexpr std::string_view kUploadReport = "Upload of <";
// The report of a login whose TLS peer did not verify ends so.
inline constexpr std::string_view kUntrustedPeerWords = "is not trusted";

enum class FailureKind {
    // 530: the user name or password refused, or a session no longer logged in.
    LoginRefused,
    // No room for the file: 452, 552, a full disk or a quota in any refusal's words, pyftpdlib's reset upload,
    // ProFTPD's short write of an upload.
    StorageFull,
    // 550 for a path that the server says is not there.
    Missing,
    // The server was not reached: a refused connection, a host that cannot be found.
    Unreachable,
    // The server stopped answering or said it is busy: a lost connection, 421, a transient 4xx.
    NoAnswer,
    // Nothing moved for the whole stall limit: the server is not answering, and another try would wait as long.
    Stalled,
    // The server's certificate or host name did not verify.
    Untrusted,
    // A cancel stopped the request.
    Canceled,
    // Any other refusal (a permission, a command the server does not take).
    Refused,
    // No server spoke: the session's own refusals (an unsendable path, a file it cannot read).
    Other,
};

// The three-digit code of the server reply that a failure report names; 0 when it names none.
int reportedReplyCode(std::string_view report);

// What kind of failure the report tells.
FailureKind failureKind(std::string_view report);

// The server refused the file for want of room (failureKind() is StorageFull).
bool tellsStorageFull(std::string_view report);

// Worth another try later: the server stopped answering, said it is busy, or is not running (NoAnswer, Unreachable).
// Never a refusal, a missing path, a full storage, a refused login, an untrusted certificate, nor a stall (each try
// would wait out the whole stall limit again).
bool mayPassLater(FailureKind kind);
bool mayPassLater(std::string_view report);

} // namespace ftp
