#include "fnd/text/LeadingNumber.h"

#include "fnd/text/TextPieces.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <limits>
#include <string>

namespace fnd {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Scan {
    std::string_view number; // sign, digits, fraction and exponent as they stand
    bool integral = true;
};

// The longest leading decimal number after white space; an empty view when there is none.
Scan scanNumber(std::string_view text) {
    text = text.substr(std::min(text.find_first_not_of(kWhitespace), text.size()));
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) ++at, ++digits;
    Scan scan;
    if (at < text.size() && text[at] == '.') {
        size_t fraction = at + 1;
        size_t fractionDigits = 0;
        while (fraction < text.size() && isDigit(text[fraction])) ++fraction, ++fractionDigits;
        if (digits + fractionDigits > 0) {
            at = fraction;
            digits += fractionDigits;
            scan.integral = false;
        }
    }
    if (digits == 0) return {};
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) ++exponent;
        if (exponent < text.size() && isDigit(text[exponent])) {
            while (exponent < text.size() && isDigit(text[exponent])) ++exponent;
            at = exponent;
            scan.integral = false;
        }
    }
    scan.number = text.substr(0, at);
    return scan;
}

int64_t integerOf(std::string_view number) {
    const bool negative = !number.empty() && number.front() == '-';
    if (!number.empty() && (number.front() == '-' || number.front() == '+')) number.remove_prefix(1);
    int64_t value = 0;
    for (char c : number) {
        if (!isDigit(c)) break;
        const int digit = c - '0';
        // Accumulated negatively, so that INT64_MIN itself is reachable.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -value;
}

double realOf(std::string_view number) {
    // strtod in the C locale: a decimal comma of the user's locale must not cut "2.5" short, and an overflow
    // saturates to infinity as the platform's reading does. The scan already kept "inf", "nan" and hex texts out.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(std::string(number).c_str(), nullptr, cLocale);
}

} // namespace

int64_t leadingInteger(std::string_view text) { return integerOf(scanNumber(text).number); }

double leadingReal(std::string_view text) {
    const Scan scan = scanNumber(text);
    return scan.number.empty() ? 0.0 : realOf(scan.number);
}

std::optional<LeadingNumber> leadingNumber(std::string_view text) {
    const Scan scan = scanNumber(text);
    if (scan.number.empty()) return std::nullopt;
    LeadingNumber number;
    number.integral = scan.integral;
    number.integer = integerOf(scan.number);
    number.real = realOf(scan.number);
    return number;
}

} // namespace fnd
