/*
 * Turns the application's screen into JSON and the page's JSON input into calls on the key window
 * or on a gui::Driver. readInput bounds and parses a body; ScreenBridge::apply takes such an
 * object, picks a branch by its "type" and reads the other fields through the require helpers.
 * Refusals leave as InputError, with 400 for input that is malformed and 409 for input the present
 * screen cannot take. ScreenBridge::describe keeps the last screen text, which decides when the
 * revision moves.
 */
#include "display/ScreenBridge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "gui/Application.h"
#include "gui/Description.h"
#include "gui/Driver.h"
#include "gui/WebView.h"
#include "gui/Window.h"

namespace display {

namespace {

// Both bounds fit in an int, so the casts to int in apply lose nothing.
constexpr std::int64_t kMaxDeletes = 100000;
constexpr std::int64_t kMaxIndex = 1000000;
// The page's input is flat; a notification's user information nests a little.
constexpr std::size_t kMaxInputDepth = 32;

// Names match exactly, case included; an unknown one gives nullopt and the caller words the error.
std::optional<gui::TouchPhase> touchPhase(const std::string& name) {
    if (name == "began") return gui::TouchPhase::Began;
    if (name == "moved") return gui::TouchPhase::Moved;
    if (name == "ended") return gui::TouchPhase::Ended;
    if (name == "cancelled") return gui::TouchPhase::Cancelled;
    return std::nullopt;
}

// The deepest nesting of arrays and objects in a JSON text (texts inside strings do not count).
std::size_t nestingDepth(std::string_view text) {
    // One flat pass without recursion, so deep input costs no stack here. For example, {"a":[1]}
    // gives 2, while brackets inside a string add nothing.
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned: without the check above, a stray closing bracket would wrap
            // it to a huge number. Unbalanced text is left for the parser to refuse.
            --depth;
        }
    }
    return deepest;
}

} // namespace

Json readInput(std::string_view body) {
    // Deep nesting is refused before anything walks the input recursively (writing it, converting it).
    if (nestingDepth(body) > kMaxInputDepth)
        throw InputError(400, "The input is nested deeper than " + std::to_string(kMaxInputDepth));
    // With exceptions switched off, malformed text comes back as a discarded value, so it gets the
    // same InputError as a valid text that is no object.
    Json input = Json::parse(body, nullptr, false);
    if (input.is_discarded() || !input.is_object()) throw InputError(400, "The input is not a JSON object");
    return input;
}

// The result refers into the input, which must outlive it. The key is checked first because the
// const operator[] may not be used with a missing key. A null value counts as present; its type is
// the caller's concern.
const Json& requireField(const Json& input, const char* key) {
    if (!input.is_object() || !input.contains(key)) throw InputError(400, std::string("The input needs \"") + key + "\"");
    return input[key];
}

double requireNumber(const Json& input, const char* key) {
    const Json& value = requireField(input, key);
    // Whole numbers pass too and are converted to double.
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw InputError(400, std::string("\"") + key + "\" must be a number");
    return value.get<double>();
}

std::int64_t requireInteger(const Json& input, const char* key, std::int64_t min, std::int64_t max) {
    const Json& value = requireField(input, key);
    // Compared as integers: the largest bounds have no double of their own (INT64_MAX rounds up to 2^63, which no
    // int64 holds), and a number above INT64_MAX arrives unsigned.
    std::optional<std::int64_t> number;
    // Asked before is_number_integer, which is true for unsigned values as well; in that branch a
    // value above INT64_MAX would turn negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            number = value.get<std::int64_t>();
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double whole = value.get<double>();
        // The range is checked before the cast, which is undefined for a double that does not fit.
        // The upper bound is strict because 2^63 is one too many, while -2^63 still fits.
        if (std::isfinite(whole) && whole == std::floor(whole) && whole >= -0x1p63 && whole < 0x1p63)
            number = static_cast<std::int64_t>(whole);
    }
    // An empty number stands for every earlier refusal: no number at all, a fraction, or a value
    // outside int64.
    if (!number || *number < min || *number > max)
        throw InputError(400, std::string("\"") + key + "\" must be a whole number from " + std::to_string(min) +
                                  " to " + std::to_string(max));
    return *number;
}

const std::string& requireString(const Json& input, const char* key) {
    const Json& value = requireField(input, key);
    if (!value.is_string()) throw InputError(400, std::string("\"") + key + "\" must be a text");
    return value.get_ref<const std::string&>();
}

Json ScreenBridge::describe() {
    Json screen = gui::describeApplication();
    // By default dump throws on invalid UTF-8; the replace handler substitutes such bytes, so one
    // bad text on screen cannot stop the description.
    std::string text = screen.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The stored text starts empty and a dump never is, so the first call moves the revision from
    // 0 to 1.
    if (text != lastScreen_) {
        lastScreen_ = std::move(text);
        ++revision_;
    }
    // Added after the comparison, so the revision itself never counts as a change of the screen.
    Json out{{"revision", revision_}};
    out.update(screen);
    return out;
}

void ScreenBridge::apply(const Json& input) {
    // Read before the window is looked for, so input without a type gets 400 even when no window
    // is shown.
    const std::string& type = requireString(input, "type");
    auto window = gui::Application::shared().keyWindow();
    if (!window) throw InputError(409, "No window is shown");

    // Touches and swipes go to the window by point and need no view id; the types further down
    // name their view by id.
    if (type == "touch") {
        auto phase = touchPhase(requireString(input, "phase"));
        if (!phase) throw InputError(400, "\"phase\" must be began, moved, ended or cancelled");
        window->sendTouch(*phase, {requireNumber(input, "x"), requireNumber(input, "y")});
        return;
    }
    if (type == "swipeLeft") {
        window->sendSwipeLeft({requireNumber(input, "x"), requireNumber(input, "y")});
        return;
    }

    // The display's input arrives as an event on the main queue: the driver must not run the queue itself.
    gui::Driver driver(window);
    driver.setRunsQueueAfterInput(false);
    // Read only when a branch calls it, so an unknown type is reported as such and not as a
    // missing id.
    auto id = [&] { return requireInteger(input, "id", 0, std::numeric_limits<std::int64_t>::max()); };
    try {
        if (type == "type") {
            driver.type(id(), requireString(input, "text"));
        } else if (type == "deleteBackward") {
            int count = input.contains("count") ? static_cast<int>(requireInteger(input, "count", 1, kMaxDeletes)) : 1;
            driver.deleteBackward(id(), count);
        } else if (type == "return") {
            driver.pressReturn(id());
        } else if (type == "scroll") {
            driver.scroll(id(), {requireNumber(input, "x"), requireNumber(input, "y")});
        } else if (type == "spin") {
            int component = input.contains("component")
                                ? static_cast<int>(requireInteger(input, "component", 0, kMaxIndex))
                                : 0;
            driver.spinPicker(id(), static_cast<int>(requireInteger(input, "row", 0, kMaxIndex)), component);
        } else if (type == "followLink") {
            // The page shows the links of the page loaded; a person can follow those and no other address.
            const std::string& url = requireString(input, "url");
            if (!driver.view<gui::WebView>(id())->hasLink(url))
                throw InputError(409, "The page on show has no such link");
            driver.followLink(id(), url);
        } else {
            throw InputError(400, "Unknown input \"" + type + "\"");
        }
    } catch (const gui::DriverError& error) {
        // Only the driver's own errors are translated; an InputError thrown inside the block
        // passes through with its status, so a bad field stays a 400.
        throw InputError(409, error.what());
    }
}

} // namespace display
