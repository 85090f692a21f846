/*
 * Builds ICU date formatters and runs them in both directions. A factory checks the pattern or
 * styles, resolves the zone and hands both to a State, which takes ownership of them. Copies of a
 * DateFormatter share that State, and its mutex covers each format and parse call. Dates cross
 * into ICU as Unix milliseconds and come back as seconds.
 */
#include "fnd/text/DateFormatter.h"

#include "fnd/text/IcuText.h"
#include "fnd/text/Locale.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <mutex>

namespace fnd {

using icutext::check;
using icutext::toUnicode;
using icutext::toUtf8;

namespace {

// Fixed patterns name files that other devices read: the POSIX locale keeps their digits ASCII and their
// calendar Gregorian whatever the device's locale.
const char* const fixedPatternLocale = "en_US_POSIX";

// Falls back to UTC when the host's zone cannot be recognised, so this path does not throw as
// zoneNamed does.
std::unique_ptr<icu::TimeZone> hostZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone || *zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createTimeZone("UTC"));
    return zone;
}

std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view identifier) {
    if (identifier.empty()) return hostZone();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicode(identifier)));
    // For an unrecognised identifier ICU returns its "unknown" zone, which behaves like GMT,
    // rather than an error. Without this comparison a misspelt name would silently give times in
    // GMT.
    if (!zone || *zone == icu::TimeZone::getUnknown())
        throw std::invalid_argument("unknown time zone \"" + std::string(identifier) + "\"");
    return zone;
}

std::string zoneIdentifier(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    return toUtf8(id);
}

// ICU formats unknown pattern letters as nothing and an open quote as literal text; both would make names that
// do not read back, so a pattern must be sound before it is used.
void checkPattern(std::string_view pattern) {
    icu::UnicodeString letters(icu::DateFormatSymbols::getPatternUChars());
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') {
            // A doubled quote, ICU's way to write a literal one, flips the state twice and leaves
            // it unchanged. Letters inside quotes are not checked.
            quoted = !quoted;
        } else if (!quoted && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && letters.indexOf(char16_t(c)) < 0) {
            throw std::invalid_argument("date format \"" + std::string(pattern) + "\": unknown field letter '" + c + "'");
        }
    }
    if (quoted) throw std::invalid_argument("date format \"" + std::string(pattern) + "\": unterminated quote");
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
    case DateStyle::Short: return icu::DateFormat::kShort;
    case DateStyle::Medium: return icu::DateFormat::kMedium;
    case DateStyle::Long: return icu::DateFormat::kLong;
    case DateStyle::Full: return icu::DateFormat::kFull;
    case DateStyle::None: break;
    }
    // None leaves out that half of the text; withStyles refuses None for both halves.
    return icu::DateFormat::kNone;
}

} // namespace

// ICU's formatters keep a calendar they change while they work: one lock per formatter serialises its uses.
struct DateFormatter::State {
    std::mutex mutex;
    std::unique_ptr<icu::DateFormat> format;
    std::string timeZone;

    // The identifier is read while this constructor still owns the zone; afterwards release()
    // passes ownership to the format. Strict parsing makes a field out of range, such as month 13,
    // an error instead of rolling it over into the next year.
    State(std::unique_ptr<icu::DateFormat> f, std::unique_ptr<icu::TimeZone> zone)
        : format(std::move(f)), timeZone(zoneIdentifier(*zone)) {
        format->adoptTimeZone(zone.release());
        format->setLenient(false);
    }
};

std::string deviceTimeZoneIdentifier() { return zoneIdentifier(*hostZone()); }

DateFormatter DateFormatter::withFormat(std::string_view pattern, std::string_view timeZone) {
    checkPattern(pattern);
    auto zone = zoneNamed(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), icu::Locale(fixedPatternLocale), status);
    check(status, "date format \"" + std::string(pattern) + "\"");
    return DateFormatter(std::make_shared<State>(std::move(format), std::move(zone)));
}

DateFormatter DateFormatter::withStyles(DateStyle dateStyle, DateStyle timeStyle, std::string_view locale,
                                        std::string_view timeZone) {
    if (dateStyle == DateStyle::None && timeStyle == DateStyle::None)
        throw std::invalid_argument("a date formatter needs a date style or a time style");
    auto zone = zoneNamed(timeZone);
    std::string localeId = locale.empty() ? currentLocaleIdentifier() : std::string(locale);
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale(localeId.c_str())));
    if (!format) throw std::invalid_argument("no date styles for the locale \"" + localeId + "\"");
    return DateFormatter(std::make_shared<State>(std::move(format), std::move(zone)));
}

std::string DateFormatter::stringFromDate(Date date) const {
    icu::UnicodeString out;
    std::lock_guard lock(state_->mutex);
    // ICU's UDate counts milliseconds since 1970, hence the factor of 1000.
    state_->format->format(date.timeIntervalSince1970() * 1000.0, out);
    return toUtf8(out);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    icu::UnicodeString input = toUnicode(text);
    icu::ParsePosition position(0);
    UDate parsed;
    {
        std::lock_guard lock(state_->mutex);
        parsed = state_->format->parse(input, position);
    }
    // The error index stays at -1 when parsing succeeds. ICU also accepts a matching start of the
    // text, so the end position must equal the input's length, or trailing characters would pass
    // unnoticed.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return Date::fromUnixTime(parsed / 1000.0);
}

const std::string& DateFormatter::timeZone() const { return state_->timeZone; }

} // namespace fnd
