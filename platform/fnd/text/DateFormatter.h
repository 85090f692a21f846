#pragma once
// Dates to text and back: fixed patterns that name stored things (ASCII digits, Gregorian calendar, whatever the
// locale), and the locale's own date and time styles. Each formatter is safe to use from any thread.
#include "fnd/text/Date.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// The pattern of session dates, which name session folders and history files.
inline constexpr const char* sessionDateFormat = "yyyy-MM-dd_HH~mm~ss";
// The pattern in which a session's date is shown to the user.
inline constexpr const char* displayDateFormat = "yyyy-MM-dd @ HH:mm:ss";

enum class DateStyle { None, Short, Medium, Long, Full };

// The device's time zone: $TZ, else /etc/localtime; "UTC" when neither names a known zone.
std::string deviceTimeZoneIdentifier();

class DateFormatter {
public:
    // A fixed pattern (ICU date-pattern letters) in the given time zone, the device's when empty. Throws
    // std::invalid_argument for a malformed pattern or an unknown zone.
    static DateFormatter withFormat(std::string_view pattern, std::string_view timeZone = {});
    // The locale's styles (the device's locale and time zone when empty). Throws std::invalid_argument for an
    // unknown zone or when both styles are None.
    static DateFormatter withStyles(DateStyle dateStyle, DateStyle timeStyle, std::string_view locale = {},
                                    std::string_view timeZone = {});

    std::string stringFromDate(Date date) const;
    // Strict: the whole text must match the pattern with every field in range; none otherwise.
    std::optional<Date> dateFromString(std::string_view text) const;

    const std::string& timeZone() const;

private:
    struct State;
    explicit DateFormatter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace fnd
