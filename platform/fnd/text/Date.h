/*
 * Wraps one double, counted from the reference date, and converts to and from Unix time by
 * shifting it by a fixed offset. Unix time 978307260 is thus stored as 60, and a moment before
 * 2001 is negative.
 */
#pragma once
// fnd::Date: a moment in time, kept as seconds since the platform's reference date, 2001-01-01 00:00:00 UTC.
#include <chrono>
#include <compare>

namespace fnd {

// Unix time (seconds since 1970-01-01 00:00:00 UTC) of the reference date.
inline constexpr double referenceDateUnixTime = 978307200.0;

constexpr double unixTimeFromReferenceTime(double secondsSince2001) { return secondsSince2001 + referenceDateUnixTime; }
constexpr double referenceTimeFromUnixTime(double secondsSince1970) { return secondsSince1970 - referenceDateUnixTime; }

class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double secondsSince2001) : seconds_(secondsSince2001) {}
    static constexpr Date fromUnixTime(double secondsSince1970) {
        return Date(referenceTimeFromUnixTime(secondsSince1970));
    }
    // Converting to a duration of double seconds keeps the fraction that a cast to whole seconds
    // would drop.
    static Date fromSystemClock(std::chrono::system_clock::time_point time) {
        return fromUnixTime(std::chrono::duration<double>(time.time_since_epoch()).count());
    }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return unixTimeFromReferenceTime(seconds_); }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    // Comparing doubles gives a partial ordering: a date holding NaN is neither less than, equal
    // to nor greater than another.
    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

} // namespace fnd
