/*
 * Builds answers and turns them into HTTP/1.1 bytes. text(), json() and redirect() set the status,
 * body and their own headers; serialize() puts the status line before them and the length, the
 * fixed headers and the connection header after them. It does not look for duplicates, so a caller
 * should not add those headers itself.
 */
#include "display/HttpResponse.h"

#include <nlohmann/json.hpp>

namespace display {

namespace {

// The default of 'none' blocks each kind of load that is not listed after it. base-uri,
// form-action and frame-ancestors do not fall back to default-src, so they are closed separately.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
    "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

} // namespace

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // A status without an entry still gets a phrase, so the status line keeps its form.
    default: return "Unknown";
    }
}

HttpResponse HttpResponse::text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return response;
}

// The indent of -1 makes dump() write compact JSON on one line.
HttpResponse HttpResponse::json(int status, const nlohmann::ordered_json& body) {
    HttpResponse response;
    response.status = status;
    // Invalid UTF-8 in a text of the program is shown replaced rather than failing the whole answer.
    response.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
}

HttpResponse HttpResponse::redirect(std::string location) {
    HttpResponse response;
    // With 303 the client fetches the new location with GET, even after a POST.
    response.status = 303;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// Appends without replacing a header of the same name, and returns the object itself so that calls
// can be chained.
HttpResponse& HttpResponse::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::string HttpResponse::serialize(bool keepAlive, bool headOnly, bool streamed) const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // A HEAD answer still states the length of the body it leaves out, so a 5-byte body gives 5. A
    // streamed answer has no known length; closing marks its end, which is why streamed overrides
    // keepAlive below.
    if (!streamed) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Content-Security-Policy: ";
    out += kContentSecurityPolicy;
    out += "\r\n";
    out += keepAlive && !streamed ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly) out += body;
    return out;
}

} // namespace display
