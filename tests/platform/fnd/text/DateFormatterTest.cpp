/*
 * Checks the conversion between dates and text in both directions, for fixed patterns and for the
 * styles of a locale. A Date counts seconds from the start of 2001 in UTC, and the time zone
 * enters only when text is made or read. The device's locale and TZ belong to the whole process,
 * so tests that change them do it through guard objects that undo the change on every way out.
 */
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Locale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace fnd {
namespace {

// 2015-06-01 12:30:45 UTC.
constexpr double june2015 = 454854645.0;

// The destructor passes an empty identifier instead of putting an earlier one back, so two guards
// must not overlap. The loop below keeps to this by ending each one before the next begins.
class DeviceLocale {
public:
    explicit DeviceLocale(const char* identifier) { setCurrentLocaleIdentifier(identifier); }
    ~DeviceLocale() { setCurrentLocaleIdentifier({}); }
};

class DeviceTimeZone {
public:
    explicit DeviceTimeZone(const char* zone) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
    }
    ~DeviceTimeZone() {
        // An empty old_ means there was no zone to put back, so the variable is removed again.
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
    }

private:
    std::string old_;
};

// The two epochs lie 11323 days apart, from 1970 to 2001, and 11323 * 86400 = 978307200 seconds.
TEST(DateTest, ConvertsBetweenReferenceAndUnixTime) {
    EXPECT_EQ(Date().timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(Date::fromUnixTime(0).timeIntervalSinceReferenceDate(), -978307200.0);
    EXPECT_EQ(Date(june2015).addingTimeInterval(15).timeIntervalSince(Date(june2015)), 15.0);
}

struct SessionCase {
    double seconds;
    const char* zone;
    const char* text;
};

// One instant gives different texts by zone: 12:30 UTC in June is 14:30 in Berlin and 08:30 in New
// York, while Berlin is only one hour ahead in January. The row with -1.0 covers dates before the
// reference, one second back into the year 2000.
TEST(DateFormatterTest, SessionDatesFormatAndParseBackInTheirZone) {
    const SessionCase cases[] = {
        {0, "UTC", "2001-01-01_00~00~00"},
        {0, "Europe/Berlin", "2001-01-01_01~00~00"},
        {june2015, "UTC", "2015-06-01_12~30~45"},
        {june2015, "Europe/Berlin", "2015-06-01_14~30~45"},  // summer time
        {june2015, "America/New_York", "2015-06-01_08~30~45"},
        {-1.0, "UTC", "2000-12-31_23~59~59"},
    };
    for (const auto& c : cases) {
        auto formatter = DateFormatter::withFormat(sessionDateFormat, c.zone);
        EXPECT_EQ(formatter.stringFromDate(Date(c.seconds)), c.text) << c.zone;
        EXPECT_EQ(formatter.dateFromString(c.text), Date(c.seconds)) << c.text;
    }
}

// The fraction is cut off, not rounded: 45.75 seconds are written as 45, so reading the text back
// gives the date without its 0.75.
TEST(DateFormatterTest, TextHasWholeSeconds) {
    auto formatter = DateFormatter::withFormat(sessionDateFormat, "UTC");
    std::string text = formatter.stringFromDate(Date(june2015 + 0.75));
    EXPECT_EQ(text, "2015-06-01_12~30~45");
    EXPECT_EQ(formatter.dateFromString(text), Date(june2015));
}

// These locales bring other digits or another calendar; the Buddhist one of th_TH, for example,
// would turn 2015 into 2558. Session names must not depend on the device in this way.
TEST(DateFormatterTest, FixedPatternsKeepAsciiDigitsAndTheGregorianYearWhateverTheLocale) {
    for (const char* locale : {"ar_EG", "fa_IR", "th_TH", "hi_IN@numbers=deva", "ja_JP@calendar=japanese"}) {
        DeviceLocale device(locale);
        EXPECT_EQ(DateFormatter::withFormat(sessionDateFormat, "UTC").stringFromDate(Date(june2015)),
                  "2015-06-01_12~30~45") << locale;
        EXPECT_EQ(DateFormatter::withFormat(displayDateFormat, "UTC").stringFromDate(Date(june2015)),
                  "2015-06-01 @ 12:30:45") << locale;
    }
    // The locale is in force for the styles, which do show its digits.
    DeviceLocale device("ar_EG");
    std::string styled = DateFormatter::withStyles(DateStyle::Short, DateStyle::None, {}, "UTC").stringFromDate(Date(june2015));
    // 1 June 2015 has a 1 in any numeric short form, so its absence shows that the locale's own
    // digits were used.
    EXPECT_EQ(styled.find('1'), std::string::npos) << styled;
}

// The whole text has to match and each field must be in range. A trailing ".tessarc", 30 February,
// hour 24 and minute 60 are refused, not skipped or carried over into the next unit.
TEST(DateFormatterTest, ParsingIsStrict) {
    auto formatter = DateFormatter::withFormat(sessionDateFormat, "UTC");
    for (const char* text : {"", "2015-06-01", "2015-06-01_12~30~45.tessarc", "2015-06-01 12:30:45",
                             "2015-13-01_12~30~45", "2015-02-30_12~30~45", "2015-06-01_24~30~45",
                             "2015-06-01_12~60~45", "abcd-ef-gh_ij~kl~mn", "Tessaly"}) {
        EXPECT_EQ(formatter.dateFromString(text), std::nullopt) << text;
    }
}

// No zone is passed, so the formatter takes the device's, here from TZ. Tokyo is nine hours ahead
// of UTC, which turns 12:30 into 21:30.
TEST(DateFormatterTest, DefaultZoneIsTheDevicesFromTheEnvironment) {
    DeviceTimeZone zone("Asia/Tokyo");
    EXPECT_EQ(deviceTimeZoneIdentifier(), "Asia/Tokyo");
    auto formatter = DateFormatter::withFormat(sessionDateFormat);
    EXPECT_EQ(formatter.timeZone(), "Asia/Tokyo");
    EXPECT_EQ(formatter.stringFromDate(Date(june2015)), "2015-06-01_21~30~45");
}

// Bad input is reported when the formatter is made, not at its first use. The quoted pattern
// passes because letters inside quotes are plain text, and two None styles are refused because
// they leave nothing to show.
TEST(DateFormatterTest, RejectsUnknownZonesAndBadPatterns) {
    EXPECT_THROW(DateFormatter::withFormat(sessionDateFormat, "Mars/Olympus_Mons"), std::invalid_argument);
    EXPECT_THROW(DateFormatter::withFormat("yyyy-MM-dd 'open quote"), std::invalid_argument);
    EXPECT_THROW(DateFormatter::withFormat("yyyy-MM-dd_HH~ii~ss"), std::invalid_argument);
    EXPECT_NO_THROW(DateFormatter::withFormat("'at' HH'h'"));
    EXPECT_THROW(DateFormatter::withStyles(DateStyle::None, DateStyle::None), std::invalid_argument);
}

TEST(DateFormatterTest, StylesFollowTheLocale) {
    struct Case {
        const char* locale;
        DateStyle date, time;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", DateStyle::Short, DateStyle::None, "6/1/15"},
        {"de_DE", DateStyle::Short, DateStyle::None, "01.06.15"},
        {"de_DE", DateStyle::None, DateStyle::Short, "12:30"},
        {"en_GB", DateStyle::Short, DateStyle::Short, "01/06/2015, 12:30"},
    };
    for (const auto& c : cases) {
        auto formatter = DateFormatter::withStyles(c.date, c.time, c.locale, "UTC");
        EXPECT_EQ(formatter.stringFromDate(Date(june2015)), c.text) << c.locale;
        // Only success is checked, because the short styles leave out the seconds, and some the
        // date or the time, so the original instant cannot come back.
        EXPECT_EQ(formatter.dateFromString(c.text).has_value(), true) << c.locale;
    }
}

TEST(DateFormatterTest, OneFormatterServesManyThreadsAtOnce) {
    auto formatter = DateFormatter::withFormat(sessionDateFormat, "Europe/Berlin");
    auto reference = DateFormatter::withFormat(sessionDateFormat, "Europe/Berlin");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread covers about 21 days, and the threads start 37 days apart, so their
                // dates never coincide. They fall in both summer and winter time but miss 25
                // October 2015, when Berlin repeats an hour and a text would fit two instants.
                Date date(june2015 + t * 86400.0 * 37 + i * 3607.0);
                std::string text = formatter.stringFromDate(date);
                // A complete session date has 19 characters: 10 for the day, 1 underscore and 8
                // for the time.
                if (formatter.dateFromString(text) != date || text.size() != 19) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(reference.stringFromDate(Date(june2015)), "2015-06-01_14~30~45");
}

} // namespace
} // namespace fnd
