/*
 * Result<T> holds T at variant index 0 and Error at index 1, and ok() tests that index. value() or
 * error() on the wrong side throws std::bad_variant_access. Result<void> keeps only an optional
 * text. fail() builds an Error that converts to any Result through the implicit constructor.
 */
#pragma once
// A value or an error text. The framework and the commands report failures as plain texts.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e.message)) {}
    bool ok() const { return !err_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *err_; }

private:
    std::optional<std::string> err_;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace shell
