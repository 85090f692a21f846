#pragma once
// What a failed FTP request means, read from the session's failure report, which ends with the server's reply to it
// ("...\nServer reply: 552 Exceeded storage allocation."): whether the server said it has no room for the file, and
// whether the same request may pass when sent again later. The one judge every user of the FTP client asks, as
// HTTP's is net::HttpResponse::isTransient: a full storage is never worth another try.
#include <string_view>

namespace ftp {

// What a failure report puts before the server's last reply.
inline constexpr std::string_view kServerReplyMark = "\nServer reply: ";

// The three-digit code of the server reply that a failure report names; 0 when it names none.
int reportedReplyCode(std::string_view report);

// The server refused the file for want of room: 452 (insufficient storage), 552 (storage allocation exceeded), or
// any refusal in the words of a full disk or quota.
bool tellsStorageFull(std::string_view report);

// Worth another try later: no refusal came (the connection broke off, the server went quiet) or a transient one
// (4xx: too many sessions, no data connection, a local error). Never a permanent refusal (5xx: login, permission,
// a missing file), nor a full storage, whatever its code.
bool mayPassLater(std::string_view report);

} // namespace ftp
