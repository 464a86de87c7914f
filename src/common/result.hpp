// Result<T, E>: a value or a failure, carried up to the command handler.
// Used by every operation of the problem model (E = TspError) and by the
// other areas for their own error records.
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace trovane {

// Wraps an error so that construction of a Result is never ambiguous, even
// when T and E are the same type.
template <class E>
struct Failure {
    E error;
};

template <class E>
[[nodiscard]] Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

    [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Accessing the wrong alternative is a programming error: abort.
    [[nodiscard]] T& value() & { return *check(std::get_if<0>(&state_)); }
    [[nodiscard]] const T& value() const& { return *check(std::get_if<0>(&state_)); }
    [[nodiscard]] T&& value() && { return std::move(*check(std::get_if<0>(&state_))); }
    [[nodiscard]] E& error() & { return *check(std::get_if<1>(&state_)); }
    [[nodiscard]] const E& error() const& { return *check(std::get_if<1>(&state_)); }
    [[nodiscard]] E&& error() && { return std::move(*check(std::get_if<1>(&state_))); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    template <class P>
    static P* check(P* p) {
        if (p == nullptr) std::abort();
        return p;
    }
    std::variant<T, E> state_;
};

// Success without a value, or a failure.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Failure<F> failure) : error_(std::move(failure.error)) {}

    [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    [[nodiscard]] E& error() & { return check(); }
    [[nodiscard]] const E& error() const& { return const_cast<Result*>(this)->check(); }
    [[nodiscard]] E&& error() && { return std::move(check()); }

private:
    E& check() {
        if (!error_) std::abort();
        return *error_;
    }
    std::optional<E> error_;
};

}  // namespace trovane
