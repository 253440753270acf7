#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Action.h"
#include "engine/ByteIO.h"
#include "engine/ParsedRule.h"

namespace tessiva::engine {

// A parsed rule that cannot become an advanced rule.
class RuleError : public std::runtime_error {
public:
    explicit RuleError(const std::string& message) : std::runtime_error(message) {}
};

class FilterRuleCodingError : public std::runtime_error {
public:
    enum class Kind { stringTooLong, dataCorrupted, notEnoughBytes };

    static FilterRuleCodingError stringTooLong(std::size_t actualLength, std::size_t maxAllowed);
    static FilterRuleCodingError dataCorrupted(const std::string& message);
    static FilterRuleCodingError notEnoughBytes();

    Kind kind() const { return kind_; }
    std::size_t actualLength() const { return actualLength_; }
    std::size_t maxAllowed() const { return maxAllowed_; }

private:
    FilterRuleCodingError(Kind kind, const std::string& what, std::size_t actual = 0, std::size_t max = 0)
        : std::runtime_error(what), kind_(kind), actualLength_(actual), maxAllowed_(max) {}
    Kind kind_;
    std::size_t actualLength_;
    std::size_t maxAllowed_;
};

// One advanced rule: a cosmetic rule content blocking cannot carry out, or an exception
// rule that switches cosmetic rules or scripts off.
struct FilterRule {
    static constexpr std::uint8_t PRIORITY_IMPORTANT = 2;
    static constexpr std::uint8_t PRIORITY_NETWORK = 1;
    static constexpr std::uint8_t PRIORITY_COSMETIC = 0;
    static constexpr std::size_t MAX_SHORT_LENGTH = 65535;

    Action action;
    std::string urlPattern;
    std::optional<std::string> urlRegex;
    std::optional<bool> thirdParty;
    std::optional<bool> subdocument;
    std::optional<std::string> pathRegex;
    std::uint8_t priority = PRIORITY_COSMETIC;
    std::vector<std::string> permittedDomains;
    std::vector<std::string> restrictedDomains;
    std::optional<std::string> cosmeticContent;

    bool operator==(const FilterRule&) const = default;

    // Throws RuleError for rules the engine cannot hold.
    static FilterRule fromParsed(const ParsedRule& rule);

    // The binary record of the rules file; throws FilterRuleCodingError.
    bytes::Buffer toData() const;
    static FilterRule fromData(const std::uint8_t* data, std::size_t size);
    static FilterRule fromData(const bytes::Buffer& data) { return fromData(data.data(), data.size()); }

    // Substrings every URL matched by the pattern or the expression must contain.
    static std::vector<std::string> extractShortcuts(std::string_view urlPattern);
    static std::vector<std::string> extractRegexShortcuts(std::string_view regex);
};

// A pattern written as a regular expression: longer than two bytes, "/" at both ends.
bool isRegexPattern(std::string_view pattern);

}  // namespace tessiva::engine
