#include "FtpReply.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>

namespace ftp {

namespace {

constexpr int kServiceClosing = 421;
constexpr int kInsufficientStorage = 452;
constexpr int kNotLoggedIn = 530;
constexpr int kFileUnavailable = 550;
constexpr int kStorageAllocationExceeded = 552;
constexpr int kFirstRefusal = 400;
constexpr int kFirstPermanentRefusal = 500;

// The replies of stock servers whose code alone would mislead, as they send them: the whole reply, or (for one that
// names the path first) how it ends. Each holds for the request it is known of (an upload's, or any).
struct KnownReply {
    std::string_view text;
    bool ending;
    bool uploadOnly;
    FailureKind kind;
};
constexpr KnownReply kKnownReplies[] = {
    // pyftpdlib on a full disk; the same as Debian packages it, with the error number lost (the one write that fails
    // so during an upload is the server's file system running out of room).
    {"426 No space left on device; transfer aborted.", false, true, FailureKind::StorageFull},
    {"426 None; transfer aborted.", false, true, FailureKind::StorageFull},
    // ProFTPD on a full disk and over a quota; and when it wrote only the last bytes that fitted on a disk that filled
    // (of a download, the same is the server's disk failing).
    {"451 Transfer aborted. No space left on device", false, true, FailureKind::StorageFull},
    {"451 Transfer aborted. Disk quota exceeded", false, false, FailureKind::StorageFull},
    {"451 Transfer aborted. Input/output error", false, true, FailureKind::StorageFull},
    // A missing path: pyftpdlib's reply, ProFTPD's after the path, pyftpdlib's SIZE of what is no file. A bare 550
    // ("550 Failed to change directory.", as vsftpd answers a missing folder and a forbidden one alike) proves
    // nothing gone.
    {"550 No such file or directory.", false, false, FailureKind::Missing},
    {": No such file or directory", true, false, FailureKind::Missing},
    {" is not retrievable.", true, false, FailureKind::Missing},
};

std::string_view withoutLineEnd(std::string_view reply) {
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n' || reply.back() == ' ')) {
        reply.remove_suffix(1);
    }
    return reply;
}

const KnownReply* knownReply(const FailureFacts& facts) {
    const std::string_view reply = withoutLineEnd(facts.reply);
    const auto found = std::find_if(std::begin(kKnownReplies), std::end(kKnownReplies), [&](const KnownReply& known) {
        if (known.uploadOnly && !facts.upload) return false;
        if (known.ending) return reply.size() > known.text.size() && reply.ends_with(known.text);
        return reply == known.text;
    });
    return found == std::end(kKnownReplies) ? nullptr : found;
}

// What libcurl's code says where no refusal of the server decides.
FailureKind kindOfTransport(int code) {
    switch (static_cast<CURLcode>(code)) {
    case CURLE_ABORTED_BY_CALLBACK: return FailureKind::Canceled;
    case CURLE_PEER_FAILED_VERIFICATION: return FailureKind::Untrusted;
    case CURLE_LOGIN_DENIED: return FailureKind::LoginRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
        return FailureKind::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return FailureKind::Stalled;
    case CURLE_REMOTE_FILE_NOT_FOUND: return FailureKind::Missing;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_ACCESS_DENIED:
        // A request the server ended without a refusal's code: the connection broke off under it.
        return FailureKind::NoAnswer;
    default:
        return FailureKind::Other;
    }
}

} // namespace

int replyCode(std::string_view reply) {
    if (reply.size() < 3 || !std::all_of(reply.begin(), reply.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

FailureKind failureKind(const FailureFacts& facts) {
    // A cancel stops the request whatever the server said before it.
    if (facts.canceled) return FailureKind::Canceled;
    // The session refused the request itself.
    if (facts.transportCode == CURLE_OK) return FailureKind::Other;
    const int code = replyCode(facts.reply);
    if (code < kFirstRefusal) return kindOfTransport(facts.transportCode);
    if (const KnownReply* known = knownReply(facts)) return known->kind;
    if (code == kInsufficientStorage || code == kStorageAllocationExceeded) return FailureKind::StorageFull;
    if (code == kNotLoggedIn) return FailureKind::LoginRefused;
    if (code == kServiceClosing) return FailureKind::NoAnswer;
    // libcurl's own word for a file it was refused to fetch; a file whose size or bytes the server would not give.
    if (facts.transportCode == CURLE_REMOTE_FILE_NOT_FOUND) return FailureKind::Missing;
    if (code == kFileUnavailable && facts.reads) return FailureKind::Missing;
    if (code < kFirstPermanentRefusal) return FailureKind::NoAnswer;
    return FailureKind::Refused;
}

bool mayPassLater(FailureKind kind) { return kind == FailureKind::NoAnswer || kind == FailureKind::Unreachable; }

} // namespace ftp
