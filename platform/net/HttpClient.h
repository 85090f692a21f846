#pragma once
// net::HttpClient: runs one HTTP(S) exchange on the calling thread and returns how it ended. Certificates and host
// names are always verified (against TlsTrust's CA file when one is set). Redirects are followed by the request's
// rule, never from HTTPS to HTTP, and the credential goes only to the origins it names. A download is written
// beside its target and renamed into place when whole; a broken transfer resumes with a range request when the
// request allows repeats, and a failed or cancelled one leaves nothing behind. Safe from any number of threads.
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"

namespace net {

class HttpClient {
public:
    static HttpResponse perform(const HttpRequest& request);
};

} // namespace net
