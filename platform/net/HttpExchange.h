#pragma once
// One attempt of an HTTP exchange on libcurl, without redirects or repeats (HttpClient adds those): the request as
// it stands, the credential when asked for, a 2xx body into the download target (resuming it with a range request
// when it holds bytes already). A redirect's answer carries the next URL as finalUrl.
#include "net/DownloadTarget.h"
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"

namespace net {

HttpResponse runExchange(const HttpRequest& request, bool withCredential, DownloadTarget& download);

} // namespace net
