// libFuzzer target: the display's HTTP request parser on bytes arriving in pieces, as a socket hands them over.
#include "FuzzInput.h"

#include "display/HttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the rest arrives in (1 to 256 bytes).
    const size_t step = size_t{data[0]} + 1;
    const std::string_view stream = fuzzing::text(data + 1, size - 1);
    display::HttpLimits limits;
    limits.maxHeaderBytes = 2048;
    limits.maxTargetBytes = 512;
    limits.maxHeaderCount = 16;
    limits.maxBodyBytes = 4096;
    display::HttpRequestParser parser(limits);
    for (size_t at = 0; at < stream.size(); at += step) {
        parser.feed(stream.substr(at, step));
        while (parser.state() == display::HttpRequestParser::State::Complete) {
            const display::HttpRequest request = parser.take();
            if (request.body.size() > limits.maxBodyBytes) fuzzing::broken("body beyond its limit");
            if (request.headers.size() > limits.maxHeaderCount) fuzzing::broken("more headers than the limit");
            if (request.path.find('\0') != std::string::npos) fuzzing::broken("NUL in a decoded path");
            request.keepAlive();
            request.header("content-type");
            parser.feed({});
        }
        if (parser.state() == display::HttpRequestParser::State::Error) {
            const int status = parser.errorStatus();
            if (status < 400 || status > 599) fuzzing::broken("an error without an error status");
            break;
        }
    }
    std::string decoded;
    display::percentDecode(stream, true, decoded);
    display::percentDecode(stream, false, decoded);
    return 0;
}
