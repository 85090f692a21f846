/*
 * Formats and parses numbers through an ICU decimal format built once per decimal() call. Copies
 * of a formatter share that format and its mutex through a shared pointer, and each later use of
 * the format holds the lock. Text is converted between UTF-8 and ICU's UTF-16 on the way in and
 * out.
 */
#include "fnd/text/NumberFormatter.h"

#include "fnd/text/IcuText.h"
#include "fnd/text/Locale.h"

#include <unicode/numfmt.h>

#include <mutex>

namespace fnd {

struct NumberFormatter::State {
    std::mutex mutex;
    std::unique_ptr<icu::NumberFormat> format;
};

NumberFormatter NumberFormatter::decimal(std::string_view locale) {
    std::string localeId = locale.empty() ? currentLocaleIdentifier() : std::string(locale);
    UErrorCode status = U_ZERO_ERROR;
    auto state = std::make_shared<State>();
    state->format.reset(icu::NumberFormat::createInstance(icu::Locale(localeId.c_str()), UNUM_DECIMAL, status));
    // Must come before the format is used: on failure ICU may have returned null, which the next
    // lines would dereference.
    icutext::check(status, "decimal style of the locale \"" + localeId + "\"");
    state->format->setMaximumFractionDigits(3);
    state->format->setGroupingUsed(true);
    return NumberFormatter(std::move(state));
}

std::string NumberFormatter::stringFromNumber(double number) const {
    icu::UnicodeString out;
    std::lock_guard lock(state_->mutex);
    state_->format->format(number, out);
    return icutext::toUtf8(out);
}

std::string NumberFormatter::stringFromNumber(int64_t number) const {
    icu::UnicodeString out;
    std::lock_guard lock(state_->mutex);
    state_->format->format(static_cast<int64_t>(number), out);
    return icutext::toUtf8(out);
}

std::optional<double> NumberFormatter::numberFromString(std::string_view text) const {
    icu::UnicodeString input = icutext::toUnicode(text);
    icu::Formattable result;
    icu::ParsePosition position(0);
    {
        std::lock_guard lock(state_->mutex);
        state_->format->parse(input, result, position);
    }
    // ICU stops quietly at the first character it cannot use, so the end position must equal the
    // length: "12abc" stops at 2 of 5 and gives none.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length() || input.isEmpty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    double value = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
}

} // namespace fnd
