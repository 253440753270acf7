#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessiva {

// Base of the library's errors. The textual description is fixed at construction, so
// `what()` and `description()` are the same text and cost nothing to read.
class Error : public std::exception {
public:
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // The error rendered as a platform error object: domain, code and message.
    virtual std::string debugDescription() const;

protected:
    explicit Error(std::string description) : description_(std::move(description)) {}

private:
    std::string description_;
};

// An error that is nothing but a message.
class SomeError final : public Error {
public:
    explicit SomeError(std::string msg) : Error(std::move(msg)) {}
    const std::string& msg() const noexcept { return description(); }
};

// A platform error object: a domain, a code and a user-info dictionary.
class NSError final : public Error {
public:
    using UserInfo = std::map<std::string, std::string>;
    static constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";

    NSError(std::string domain, int64_t code, UserInfo userInfo = {});

    const std::string& domain() const noexcept { return domain_; }
    int64_t code() const noexcept { return code_; }
    const UserInfo& userInfo() const noexcept { return userInfo_; }
    std::string localizedDescription() const;
    std::string debugDescription() const override { return description(); }

private:
    std::string domain_;
    int64_t code_;
    UserInfo userInfo_;
};

inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

// Any error together with what was being done when it happened.
class WrappedError final : public Error {
public:
    WrappedError(std::exception_ptr error, std::string context);
    template <class E>
        requires std::is_base_of_v<std::exception, std::decay_t<E>>
    WrappedError(E&& error, std::string context)
        : WrappedError(std::make_exception_ptr(std::forward<E>(error)), std::move(context)) {}

    // A POSIX-domain error object for `errnoValue` (the last POSIX code when no code
    // has that number), wrapped with `context`.
    static WrappedError POSIX(int errnoValue, std::string context);

    const std::exception_ptr& error() const noexcept { return error_; }
    const std::string& context() const noexcept { return context_; }
    // The POSIX code inside, looking through nested wrappers.
    std::optional<int> posixCode() const;

private:
    std::exception_ptr error_;
    std::string context_;
};

// Textual description of any error: the library's own description, what() of other
// standard exceptions.
std::string describeError(const std::exception_ptr& error);
std::string describeError(const std::exception& error);
// The error as a platform error object describes itself (errors that are not such
// objects are bridged: their type as the domain, code 1, their text as the message).
std::string debugDescribeError(const std::exception_ptr& error);
std::string debugDescribeError(const std::exception& error);

}  // namespace tessiva
