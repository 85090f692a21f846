#pragma once
// display::HttpResponse: an answer of the display's server, with the headers every answer carries (no caching,
// no sniffing, no framing, no referrer, a content policy that allows only the page's own files).
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace display {

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static HttpResponse text(int status, std::string body);
    static HttpResponse json(int status, const nlohmann::ordered_json& body);
    static HttpResponse redirect(std::string location);
    HttpResponse& withHeader(std::string name, std::string value);

    // The bytes on the wire. A HEAD answer has the headers of the GET answer and no body; a streamed answer
    // (server-sent events) has no length and ends with the connection.
    std::string serialize(bool keepAlive, bool headOnly = false, bool streamed = false) const;
};

const char* reasonPhrase(int status);

} // namespace display
