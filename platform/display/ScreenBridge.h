#pragma once
// display::ScreenBridge: the display's side of the interface, on the main thread. It describes the application as
// the page draws it (with a revision that grows with every change) and hands the page's input to the interface
// layer as a user's touches, keys, scrolls and picker spins, through the same driver the screen tests use.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace display {

using Json = nlohmann::ordered_json;

// Input the program cannot take: malformed, or for a view that is gone or takes no such input now. `status` is the
// HTTP status the page gets (400 malformed, 409 not possible on the screen as it is, 501 not taken by the program).
class InputError : public std::runtime_error {
public:
    InputError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class ScreenBridge {
public:
    // The application as the page draws it: {"revision"} and gui::describeApplication()'s screen, status bar,
    // windows and dialogs. The revision moves on only when something changed since the last description.
    Json describe();
    std::uint64_t revision() const { return revision_; }

    // One input of the page ({"type": "touch" | "type" | "deleteBackward" | "return" | "scroll" | "spin" |
    // "followLink", ...}); a link is followed only when the web view's page shows it.
    // Throws InputError.
    void apply(const Json& input);

private:
    std::uint64_t revision_ = 0;
    std::string lastScreen_;
};

// The body of an input request as a JSON object; throws InputError (400) when it is nested too deep to walk or is
// no JSON object.
Json readInput(std::string_view body);

// Helpers for reading the page's input.
const Json& requireField(const Json& input, const char* key);
double requireNumber(const Json& input, const char* key);
std::int64_t requireInteger(const Json& input, const char* key, std::int64_t min, std::int64_t max);
const std::string& requireString(const Json& input, const char* key);

} // namespace display
