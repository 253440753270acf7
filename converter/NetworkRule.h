#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/Rule.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

// A parsed address rule: URL pattern, "@@" exception marker and "$" modifiers.
class NetworkRule final : public Rule {
public:
    // Resource types, an option set.
    enum class ContentType : std::uint32_t {
        none = 0,
        image = 1,
        stylesheet = 2,
        script = 4,
        media = 8,
        xmlHttpRequest = 16,
        other = 32,
        websocket = 64,
        font = 128,
        document = 256,
        subdocument = 512,
        ping = 1024,
        all = 2047,
    };

    // Exception options, an option set.
    enum class Option : std::uint32_t {
        none = 0,
        elemhide = 1,
        generichide = 2,
        genericblock = 4,
        specifichide = 8,
        jsinject = 16,
        urlblock = 32,
        content = 64,
        document = 128,
        popup = 256,
        whitelistOnly = 127,
        documentLevel = 511,
    };

    // Parses the whole text for the target version; throws SyntaxError on any fault.
    NetworkRule(std::string ruleText, SafariVersion version);
    // The same, but a modifier this converter does not know is reported in `failure`
    // (the rule is then unusable) instead of thrown: real lists hold thousands of such
    // rules, and a throw costs more than parsing one. Other faults still throw.
    NetworkRule(std::string ruleText, SafariVersion version, std::optional<SyntaxError>& failure);

    bool isDocumentWhiteList = false;
    bool isUrlBlock = false;
    bool isCssExceptionRule = false;
    bool isJsInject = false;
    bool isCheckThirdParty = false;
    bool isThirdParty = false;
    bool isMatchCase = false;
    std::vector<std::string> requestMethods;
    bool isWebSocket = false;
    bool isBadfilter = false;
    ContentType permittedContentType = ContentType::all;
    ContentType restrictedContentType = ContentType::none;
    Option enabledOptions = Option::none;
    Option disabledOptions = Option::none;
    std::string urlRuleText;
    std::optional<std::string> urlRegExpSource;

    bool isRegexRule() const;
    bool hasContentType(ContentType contentType) const;
    bool isContentType(ContentType contentType) const { return permittedContentType == contentType; }
    bool hasRestrictedContentType(ContentType contentType) const;
    bool isSingleOption(Option option) const { return enabledOptions == option; }
    bool isOptionEnabled(Option option) const;

    // Called on a badfilter rule: does it cancel `rule`?
    bool negatesBadfilter(const NetworkRule& rule) const;

private:
    // The badfilter test of the permitted domains: none on both, or one in common.
    bool sharesPermittedDomains(const NetworkRule& rule) const;
    void parseText(SafariVersion version, std::optional<SyntaxError>& failure);
    // The first modifier this converter does not know, if any; other faults throw.
    std::optional<std::string> loadOptions(std::string_view options, SafariVersion version);
    // False when `name` is no modifier this converter knows.
    bool loadOption(std::string_view name, std::string_view value, SafariVersion version);
    void setRequestMethods(std::string_view value);
    void validateRule(SafariVersion version) const;
};

constexpr NetworkRule::ContentType operator|(NetworkRule::ContentType a, NetworkRule::ContentType b) {
    return static_cast<NetworkRule::ContentType>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr NetworkRule::ContentType operator&(NetworkRule::ContentType a, NetworkRule::ContentType b) {
    return static_cast<NetworkRule::ContentType>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr NetworkRule::Option operator|(NetworkRule::Option a, NetworkRule::Option b) {
    return static_cast<NetworkRule::Option>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr NetworkRule::Option operator&(NetworkRule::Option a, NetworkRule::Option b) {
    return static_cast<NetworkRule::Option>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
// Set difference: the members of `set` that are not in `part`.
template <class E>
constexpr E without(E set, E part) {
    return static_cast<E>(static_cast<std::uint32_t>(set) & ~static_cast<std::uint32_t>(part));
}
template <class E>
constexpr bool isEmpty(E set) {
    return static_cast<std::uint32_t>(set) == 0;
}
// True when every bit of `part` is in `set`.
template <class E>
constexpr bool containsAll(E set, E part) {
    return (set & part) == part;
}
template <class E>
constexpr bool containsAny(E set, E part) {
    return static_cast<std::uint32_t>(set & part) != 0;
}

}  // namespace tessiva::converter
