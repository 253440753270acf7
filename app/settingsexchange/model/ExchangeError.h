#pragma once

#include <cstdint>
#include <string>

#include "shared/certs/ConvertableError.h"

namespace tessiva::app {

// An error of the settings exchange: a fixed domain, the case's position as its code,
// a message for logs and a text (or localization key) for the user.
class ExchangeError : public ConvertableError {
public:
    ExchangeError(std::string domain, int64_t code, std::string message, std::string userText)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)), userText_(std::move(userText)) {}
    // Thrown by value: the base's cached text is made again for the copy.
    ExchangeError(const ExchangeError& other)
        : ConvertableError(),
          domain_(other.domain_),
          code_(other.code_),
          message_(other.message_),
          userText_(other.userText_) {}

    std::string errorDomain() const override { return domain_; }
    int64_t errorCode() const override { return code_; }
    std::optional<std::string> errorDebugDescription() const override {
        return message_.empty() ? std::nullopt : std::optional(message_);
    }
    std::optional<std::string> errorDescription() const override {
        return userText_.empty() ? std::nullopt : std::optional(userText_);
    }
    const std::string& message() const { return message_; }

private:
    std::string domain_;
    int64_t code_;
    std::string message_;
    std::string userText_;
};

// The exchange model's own errors.
class ExchangeSettingsModelError final : public ExchangeError {
public:
    enum class Case { other, oldVersion, dictCasting, entityCasting, canceled };
    explicit ExchangeSettingsModelError(Case c, std::string wrapped = {});
    Case kind() const { return case_; }

private:
    Case case_;
};

// The description of any error for a log line.
std::string errorText(const std::exception_ptr& error);

}  // namespace tessiva::app
