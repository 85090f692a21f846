#pragma once
// What a failed FTP request means: the one judge of the FTP client, as HTTP's is the web layer's status mapping. It
// decides from codes, never from a reply's words, which a server may give in any language: libcurl's code for the
// request, the three-digit code of the server's last reply, and for the few replies of stock servers whose code alone
// misleads (a full disk told as an aborted transfer) the whole fixed reply, as data in one table. It says what kind of
// failure a request met (the login refused, the storage full, a missing path, a server that does not answer, a
// cancel, a refusal) and whether the same request may pass when sent again later.
#include "fnd/Result.h"

#include <string>
#include <string_view>

namespace ftp {

enum class FailureKind {
    // 530: the user name or password refused, or a session no longer logged in.
    LoginRefused,
    // No room for the file: 452, 552, and the stock servers' replies that say so under another code.
    StorageFull,
    // The path is not there: libcurl found no file to fetch, or a stock server's reply to a missing path.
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

// What the session knows of a failed request.
struct FailureFacts {
    // libcurl's code for the request (a CURLcode); 0 where the session refused it before libcurl was asked.
    int transportCode = 0;
    // The server's last reply to the request ("550 No such file or directory."); empty when it said nothing.
    std::string_view reply;
    bool upload = false;
    // The request read a file the server names (SIZE, RETR): its 550 says the file is not there.
    bool reads = false;
    bool canceled = false;
};

// The three-digit code of a reply; 0 when it has none.
int replyCode(std::string_view reply);

// What kind of failure the facts tell.
FailureKind failureKind(const FailureFacts& facts);

// Worth another try later: the server stopped answering, said it is busy, or is not running (NoAnswer, Unreachable).
// Never a refusal, a missing path, a full storage, a refused login, an untrusted certificate, nor a stall (each try
// would wait out the whole stall limit again).
bool mayPassLater(FailureKind kind);

// A failed request of the session: the report for the log and the error text (what failed, libcurl's words, the
// server's last reply after "\nServer reply: "), and the kind the judge made of it.
struct Failure {
    std::string report;
    FailureKind kind = FailureKind::Other;
    // The code of the server's last reply to the request; 0 when it gave none.
    int replyCode = 0;
};

// A failure of the session's own, before or without the server (an unsendable path, a file it cannot read).
inline fnd::Failure<Failure> ownFailure(std::string report) { return fnd::failure(Failure{std::move(report)}); }

template <typename T>
using Outcome = fnd::Result<T, Failure>;

} // namespace ftp
