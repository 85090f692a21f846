#pragma once
// The platform's reading of a number at the start of a text (its integerValue and doubleValue): leading white
// space, a sign and the digits that follow; what comes after is ignored, and a text without them reads as 0.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fnd {

// Saturates at the limits of int64_t.
int64_t leadingInteger(std::string_view text);
double leadingReal(std::string_view text);

// The leading number when the text starts with one (integral texts as integers, others as reals); none when it
// does not ("Tessaly", "", "-").
struct LeadingNumber {
    bool integral = true;
    int64_t integer = 0;
    double real = 0;
};
std::optional<LeadingNumber> leadingNumber(std::string_view text);

} // namespace fnd
