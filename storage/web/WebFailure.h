#pragma once
// What a failed exchange with a web service means: whether sending it again may pass (the repeat rule every web
// client shares), and the plain words a person reads for it, naming the service. The service's own answer and the
// library's text go to the log; the plain words are what a failure answer carries and the run's end alert shows.
#include "contracts/StorageFailure.h"
#include "net/HttpResponse.h"

#include <string>

namespace tessaly {

// A server name that cannot be found: the same name fails again at once.
bool isUnresolvedHost(const net::HttpResponse& answer);
// Whether the exchange may pass when sent again later: a time-out, a lost or refused connection, a 5xx, a 429.
// Never a refusal (any other 4xx: 403, 404; and 507, the storage full, or 501), nor a name that cannot be found.
bool mayPassLater(const net::HttpResponse& answer);
// What the exchange's failure is, as a storage answer carries it: not answering (no answer, 5xx, 429: the one cause
// that may pass later, unless the server's name cannot be found), the sign-in refused (401), the storage full (507,
// 413), not found (404, 410), refused (any other 4xx, 403 among them: signing in again does not change it). The plain
// text names the service; the log text is `logText`, or the status and the library's words when none is given.
StorageFailure webStorageFailure(const std::string& service, const net::HttpResponse& answer,
                                 const std::string& logText = {});
// The plain words of webStorageFailure(): "OneDrive could not be reached…", "…is full…", "…refused the sign-in…",
// "…refused a request…", "…is busy…", "… could not find …".
std::string plainWebFailure(const std::string& service, const net::HttpResponse& answer);

} // namespace tessaly
