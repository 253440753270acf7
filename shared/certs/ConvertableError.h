#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessiva {

// A product error with one text form: domain, code, message and user info, and a call
// that logs it and hands it back, so that it can be logged and thrown in one go.
class ConvertableError : public std::exception {
public:
    using UserInfo = std::map<std::string, nlohmann::json>;
    static constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr std::string_view kDebugDescriptionKey = "NSDebugDescription";

    virtual std::string errorDomain() const = 0;
    virtual std::int64_t errorCode() const = 0;
    virtual UserInfo errorUserInfo() const { return {}; }

    // The error's own message for logs; by default the user info's debug description.
    virtual std::optional<std::string> errorDebugDescription() const;
    // By default the user info's localized description.
    virtual std::optional<std::string> errorDescription() const;
    // errorDescription, else "Error Domain=<domain> Code=<code>".
    std::string localizedDescription() const;
    // Error Domain=<domain> Code=<code>[ "<message>"] UserInfo=[<entries>]
    virtual std::string description() const;

    // Logs "Error occurred: <description>" at error level with the caller's file and
    // function, and returns this very error.
    const ConvertableError& log(std::string_view file, std::string_view function, unsigned line = 0) const;

    const char* what() const noexcept override;

    static std::string userInfoText(const UserInfo& userInfo);

private:
    mutable std::once_flag whatOnce_;
    mutable std::string what_;
};

}  // namespace tessiva
