#pragma once
// The one error style for work on outside input: a value, or the error that stopped it (a text unless named).
//
//   fnd::Result<Config> readConfig(const std::string& path) {
//       FND_TRY_ASSIGN(std::string bytes, fnd::readFile(path, kLimit));
//       if (bytes.empty()) return fnd::failure("empty configuration");
//       return Config(bytes);
//   }
//
// Asking a failed result for its value (or a good one for its error) is a fault of the caller and throws
// std::logic_error, so it can never pass unnoticed.
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fnd {

// What a failing function returns; converts into a Result of any value type whose error can be made from E.
template <typename E>
struct Failure {
    E error;
};

template <typename E>
Failure<std::decay_t<E>> failure(E&& error) {
    return {std::forward<E>(error)};
}
inline Failure<std::string> failure(const char* text) { return {std::string(text)}; }

namespace result_detail {
[[noreturn]] inline void misuse(const char* what) { throw std::logic_error(what); }
} // namespace result_detail

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    using ValueType = T;
    using ErrorType = E;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
        requires std::is_constructible_v<E, F>
    Result(Failure<F> failed) : state_(std::in_place_index<1>, E(std::move(failed.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return check(), std::get<0>(state_); }
    const T& value() const& { return check(), std::get<0>(state_); }
    T&& value() && { return check(), std::get<0>(std::move(state_)); }
    T valueOr(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::get<0>(std::move(state_)) : std::move(fallback); }

    const E& error() const {
        if (ok()) result_detail::misuse("Result: asked for the error of a success");
        return std::get<1>(state_);
    }

private:
    void check() const {
        if (!ok()) result_detail::misuse("Result: asked for the value of a failure");
    }

    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using ValueType = void;
    using ErrorType = E;

    Result() = default;
    template <typename F>
        requires std::is_constructible_v<E, F>
    Result(Failure<F> failed) : error_(E(std::move(failed.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (failed_) result_detail::misuse("Result: asked for the value of a failure");
    }
    const E& error() const {
        if (!failed_) result_detail::misuse("Result: asked for the error of a success");
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

} // namespace fnd

#define FND_RESULT_CONCAT_INNER(a, b) a##b
#define FND_RESULT_CONCAT(a, b) FND_RESULT_CONCAT_INNER(a, b)

// Returns the failure of `expression` (a Result) from the calling function, which returns a Result too.
#define FND_TRY(expression)                                                                                       \
    do {                                                                                                          \
        auto&& fndTryResult_ = (expression);                                                                      \
        if (!fndTryResult_.ok()) return ::fnd::failure(fndTryResult_.error());                                   \
    } while (false)

// Declares or assigns `target` from the value of `expression`, or returns its failure like FND_TRY.
#define FND_TRY_ASSIGN(target, expression)                                                                        \
    auto&& FND_RESULT_CONCAT(fndTryResult_, __LINE__) = (expression);                                            \
    if (!FND_RESULT_CONCAT(fndTryResult_, __LINE__).ok())                                                        \
        return ::fnd::failure(FND_RESULT_CONCAT(fndTryResult_, __LINE__).error());                               \
    target = std::move(FND_RESULT_CONCAT(fndTryResult_, __LINE__)).value()
