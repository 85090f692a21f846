#include "FtpReply.h"

#include <algorithm>
#include <iterator>

namespace ftp {

namespace {

constexpr int kServiceClosing = 421;
constexpr int kTransferAborted = 426;
constexpr int kInsufficientStorage = 452;
constexpr int kNotLoggedIn = 530;
constexpr int kFileUnavailable = 550;
constexpr int kStorageAllocationExceeded = 552;
constexpr int kFirstRefusal = 400;
constexpr int kFirstPermanentRefusal = 500;

// How servers that answer a full disk with another code say it: the system's error text, a quota module's words.
constexpr std::string_view kFullDiskWords[] = {"No space left on device", "quota exceeded", "Quota exceeded"};
// pyftpdlib as packaged answers a failed write of an upload with the error number lost: "426 None; transfer
// aborted." The one write that fails so during an upload is the server's own file system running out of room.
constexpr std::string_view kPackagedPyftpdlibWriteFailure = "426 None; transfer aborted.";
// ProFTPD answers a write that stored only part of its bytes (the last ones that fit on a disk that filled) as an
// input/output error, where a write that stored none says "No space left on device". Read so for uploads only: a
// download that meets it met a failing disk.
constexpr std::string_view kProftpdShortWrite = "451 Transfer aborted. Input/output error";
// A 550 that says the path is not there. A bare one ("550 Failed to change directory.", as vsftpd answers a missing
// folder and a forbidden one alike) proves nothing gone.
constexpr std::string_view kMissingWords[] = {"No such file or directory", "not found", "does not exist",
                                              "doesn't exist", "not retrievable"};

// What libcurl says when the server cannot be reached at all.
constexpr std::string_view kUnreachableWords[] = {
    "Couldn't connect", "Could not connect", "Couldn't resolve", "Could not resolve", "resolve host",
    "Connection refused", "Failed to connect", "Address family not supported", "Bad access", "bad/illegal format"};
// What libcurl says when nothing moved for the stall limit (a reply, a data connection, the bytes of a transfer).
constexpr std::string_view kStallWords[] = {"timed out", "too slow", "Operation timed", "response timeout",
                                            "Timeout"};
// What libcurl (and the session) say when a server stopped answering or the connection broke off.
constexpr std::string_view kNoAnswerWords[] = {"Failure when receiving", "Send failure",
    "Failed sending", "Server returned nothing", "Connection died", "Weird server reply", "response reading failed",
    "Recv failure", "Connection reset", "Broken pipe", "did not answer"};
constexpr std::string_view kInvalidHostWords = "Invalid host name";

template <size_t N>
bool holdsAny(std::string_view text, const std::string_view (&words)[N]) {
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

std::string_view replyOf(std::string_view report) {
    const size_t mark = report.rfind(kServerReplyMark);
    return mark == std::string_view::npos ? std::string_view() : report.substr(mark + kServerReplyMark.size());
}

// What the words libcurl or the session left say, where no refusal of the server decides.
FailureKind kindOfTransport(std::string_view report) {
    const std::string_view own = report.substr(0, std::min(report.size(), report.rfind(kServerReplyMark)));
    if (own.starts_with(kAbortedReport)) return FailureKind::Canceled;
    if (own.find(kUntrustedPeerWords) != std::string_view::npos) return FailureKind::Untrusted;
    if (own.find(kInvalidHostWords) != std::string_view::npos) return FailureKind::Other;
    if (holdsAny(own, kUnreachableWords)) return FailureKind::Unreachable;
    if (holdsAny(own, kStallWords)) return FailureKind::Stalled;
    if (holdsAny(own, kNoAnswerWords)) return FailureKind::NoAnswer;
    // Nothing said at all: the connection ended without a word.
    if (own.empty()) return FailureKind::NoAnswer;
    return FailureKind::Other;
}

} // namespace

int reportedReplyCode(std::string_view report) {
    const std::string_view reply = replyOf(report);
    if (reply.size() < 3 || !std::all_of(reply.begin(), reply.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

FailureKind failureKind(std::string_view report) {
    // A cancel stops the request whatever the server said before it.
    if (report.starts_with(kAbortedReport)) return FailureKind::Canceled;
    const int code = reportedReplyCode(report);
    if (code < kFirstRefusal) return kindOfTransport(report);
    const std::string_view reply = replyOf(report);
    if (code == kInsufficientStorage || code == kStorageAllocationExceeded || holdsAny(reply, kFullDiskWords) ||
        (code == kTransferAborted && reply.starts_with(kPackagedPyftpdlibWriteFailure)) ||
        (report.starts_with(kUploadReport) && reply.starts_with(kProftpdShortWrite))) {
        return FailureKind::StorageFull;
    }
    if (code == kNotLoggedIn) return FailureKind::LoginRefused;
    if (code == kServiceClosing) return FailureKind::NoAnswer;
    if (code == kFileUnavailable && holdsAny(reply, kMissingWords)) return FailureKind::Missing;
    if (code < kFirstPermanentRefusal) return FailureKind::NoAnswer;
    return FailureKind::Refused;
}

bool tellsStorageFull(std::string_view report) { return failureKind(report) == FailureKind::StorageFull; }

bool mayPassLater(FailureKind kind) { return kind == FailureKind::NoAnswer || kind == FailureKind::Unreachable; }

bool mayPassLater(std::string_view report) { return mayPassLater(failureKind(report)); }

} // namespace ftp
