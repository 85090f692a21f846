/*
 * Checks Result, which holds either a value or an error, through small functions that fail on
 * chosen input. FND_TRY and FND_TRY_ASSIGN leave the calling function with the error as soon as a
 * step fails, and otherwise carry on, the latter with the value.
 */
#include "fnd/Result.h"

#include <gtest/gtest.h>

#include <memory>

namespace fnd {
namespace {

// The conversion to std::string lets a function with text errors pass this one on; the code is
// lost on the way.
struct NamedError {
    int code;
    std::string text;
    explicit operator std::string() const { return text; }
};

Result<int> parseDigit(char c) {
    if (c < '0' || c > '9') return failure(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int> sumOfDigits(const std::string& text) {
    int sum = 0;
    for (char c : text) {
        // With "12x4" the loop ends at "x" and returns that error, so the sum so far is dropped
        // and "4" is not looked at.
        FND_TRY_ASSIGN(const int digit, parseDigit(c));
        sum += digit;
    }
    return sum;
}

Result<void> checkNotEmpty(const std::string& text) {
    if (text.empty()) return failure("empty");
    return {};
}

Result<std::unique_ptr<int>, NamedError> makeOwned(bool good) {
    if (!good) return failure(NamedError{7, "no memory today"});
    return std::make_unique<int>(42);
}

// A text-error function that passes on the failure of one with its own error type.
Result<int> readOwned(bool good) {
    // A unique_ptr cannot be copied, so the macro has to move the value out.
    FND_TRY_ASSIGN(std::unique_ptr<int> owned, makeOwned(good));
    return *owned;
}

Result<std::string> validated(const std::string& text) {
    FND_TRY(checkNotEmpty(text));
    return text;
}

TEST(ResultTest, ValuesAndErrorsPassThroughTry) {
    EXPECT_EQ(sumOfDigits("123").value(), 6);
    const auto bad = sumOfDigits("12x4");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not a digit: x");
    EXPECT_EQ(bad.valueOr(-1), -1);

    EXPECT_EQ(validated("a").value(), "a");
    EXPECT_EQ(validated("").error(), "empty");

    EXPECT_EQ(readOwned(true).value(), 42) << "a move-only value moves out";
    EXPECT_EQ(readOwned(false).error(), "no memory today") << "another error type converts to its text";
    EXPECT_EQ(makeOwned(false).error().code, 7);
}

TEST(ResultTest, AskingForTheWrongSideIsAFault) {
    const Result<int> good = 1;
    const Result<int> bad = failure("broken");
    EXPECT_THROW((void)bad.value(), std::logic_error);
    EXPECT_THROW((void)good.error(), std::logic_error);
    // A default-made Result<void> means success, which is what "return {}" in checkNotEmpty relies
    // on.
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    EXPECT_THROW((void)done.error(), std::logic_error);
    EXPECT_THROW(Result<void>(failure("x")).value(), std::logic_error);
}

} // namespace
} // namespace fnd
