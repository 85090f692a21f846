#pragma once
// The platform's printf-style formats ("%@", "%d", "%ld", "%lu", "%.2f", "%s", "%%", "%x", "%03d", "%1$@") filled
// from typed arguments. Every conversion is checked against its argument's kind and the count of arguments, so a
// wrong format (a typo, or a translation in the localisation table) is an error, never undefined behaviour.
#include "fnd/values/Value.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace fnd {

class FormatMismatch : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One argument of a format call. It refers to the caller's text or value, so it lives only for the call.
class FormatArgument {
public:
    enum class Kind { Signed, Unsigned, Real, Text, Object };

    template <std::integral T>
        requires(!std::same_as<T, char>)
    FormatArgument(T number) {
        if constexpr (std::is_signed_v<T> || std::same_as<T, bool>) {
            kind_ = Kind::Signed;
            signed_ = static_cast<int64_t>(number);
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = static_cast<uint64_t>(number);
        }
    }
    FormatArgument(double number) : kind_(Kind::Real), real_(number) {}
    FormatArgument(float number) : kind_(Kind::Real), real_(number) {}
    FormatArgument(const char* text) : kind_(Kind::Text), text_(text ? text : "(null)") {}
    FormatArgument(std::string_view text) : kind_(Kind::Text), text_(text) {}
    FormatArgument(const std::string& text) : kind_(Kind::Text), text_(text) {}
    // A value: for "%@" any kind; for the numeric and "%s" conversions one of the matching kind.
    FormatArgument(const Value& value) : kind_(Kind::Object), object_(&value) {}

    Kind kind() const { return kind_; }
    int64_t signedValue() const { return signed_; }
    uint64_t unsignedValue() const { return unsigned_; }
    double realValue() const { return real_; }
    std::string_view text() const { return text_; }
    const Value& object() const { return *object_; }

private:
    Kind kind_;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
    double real_ = 0;
    std::string_view text_;
    const Value* object_ = nullptr;
};

// Fills `format` from `arguments`. Throws FormatMismatch naming the fault: an unknown or unsupported conversion,
// an argument of the wrong kind, too few arguments, or more than a format without positions uses. A format with
// positions ("%2$@ %1$@") may leave arguments out, as translations do.
std::string formatArguments(std::string_view format, std::span<const FormatArgument> arguments);
std::optional<std::string> tryFormatArguments(std::string_view format, std::span<const FormatArgument> arguments);

template <class... Args> std::string format(std::string_view pattern, const Args&... arguments) {
    const FormatArgument list[sizeof...(Args) + 1] = {FormatArgument(arguments)..., FormatArgument(0)};
    return formatArguments(pattern, std::span(list, sizeof...(Args)));
}

template <class... Args> std::optional<std::string> tryFormat(std::string_view pattern, const Args&... arguments) {
    const FormatArgument list[sizeof...(Args) + 1] = {FormatArgument(arguments)..., FormatArgument(0)};
    return tryFormatArguments(pattern, std::span(list, sizeof...(Args)));
}

// The localised text of `key` filled from the arguments. When the table's text does not fit them the fault is
// logged (key and reason, never the arguments) and the text comes back unfilled.
std::string localizedFormatArguments(const std::string& key, std::span<const FormatArgument> arguments);

template <class... Args> std::string localizedFormat(const std::string& key, const Args&... arguments) {
    const FormatArgument list[sizeof...(Args) + 1] = {FormatArgument(arguments)..., FormatArgument(0)};
    return localizedFormatArguments(key, std::span(list, sizeof...(Args)));
}

// How "%@" shows a value: text as it is, integers plainly, reals in their shortest round-trip form ("0.1", "3",
// "1e+20"), booleans as 1 or 0, nothing as "(null)", and containers in the platform's description layout.
std::string describe(const Value& value);
// The shortest text that reads back as the same double.
std::string shortestReal(double number);

} // namespace fnd
