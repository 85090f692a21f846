#pragma once
// Numbers in the locale's decimal style (grouping separators, at most three fraction digits, the locale's digits),
// and back. Safe to use from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

class NumberFormatter {
public:
    // The decimal style of a locale (the device's when empty). Throws std::invalid_argument when ICU has none.
    static NumberFormatter decimal(std::string_view locale = {});

    std::string stringFromNumber(double number) const;
    std::string stringFromNumber(int64_t number) const;
    std::string stringFromNumber(int number) const { return stringFromNumber(static_cast<int64_t>(number)); }
    // The whole text must be a number in this style; none otherwise.
    std::optional<double> numberFromString(std::string_view text) const;

private:
    struct State;
    explicit NumberFormatter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace fnd
