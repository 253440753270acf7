/*
 * Defines the exception that carries a parse failure as a kind and a message. The three static
 * functions build one for each kind, and the caller throws the result. kindName supplies the
 * kind's name for description(), while what() gives the message alone.
 */
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tessiva::converter {

// The failure of every rule parser: a kind and a fixed English message.
class SyntaxError : public std::exception {
public:
    enum class Kind { invalidRule, invalidModifier, invalidPattern };

    SyntaxError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static SyntaxError invalidRule(std::string message) { return {Kind::invalidRule, std::move(message)}; }
    static SyntaxError invalidModifier(std::string message) { return {Kind::invalidModifier, std::move(message)}; }
    static SyntaxError invalidPattern(std::string message) { return {Kind::invalidPattern, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The pointer belongs to this object and must not be used after it is gone.
    const char* what() const noexcept override { return message_.c_str(); }

    // The printed form used in diagnostics: «invalidRule(message: "…")».
    std::string description() const;

    // Both kind and message must match.
    bool operator==(const SyntaxError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    Kind kind_;
    std::string message_;
};

std::string_view kindName(SyntaxError::Kind kind);

}  // namespace tessiva::converter
