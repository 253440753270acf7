#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The seam between the rule converter and the engine: the fields of a parsed filter
// rule the engine reads, and the parser the engine calls to turn rule texts into them.
// The converter's rule factory plugs in by implementing AdvancedRuleParser.
namespace tessiva::engine {

struct ParsedNetworkRule {
    bool isBadfilter = false;
    std::vector<std::string> requestMethods;
    std::string urlRuleText;
    std::optional<std::string> urlRegExpSource;
    bool isCheckThirdParty = false;
    bool isThirdParty = false;
    // The enabled options the engine reads.
    bool elemhide = false;
    bool generichide = false;
    bool specifichide = false;
    bool jsinject = false;
    bool document = false;
    // The permitted content types are exactly "subdocument".
    bool contentTypeIsSubdocument = false;
    // "subdocument" is among the restricted content types.
    bool restrictsSubdocument = false;
};

struct ParsedCosmeticRule {
    bool isElemhide = false;
    bool isInjectCss = false;
    bool isExtendedCss = false;
    bool isScript = false;
    bool isScriptlet = false;
    std::string content;
    std::optional<std::string> pathRegExpSource;
};

struct ParsedRule {
    std::string ruleText;
    bool isWhiteList = false;
    bool isImportant = false;
    std::vector<std::string> permittedDomains;
    std::vector<std::string> restrictedDomains;
    // A rule of another kind holds monostate and is refused by the engine.
    std::variant<std::monostate, ParsedNetworkRule, ParsedCosmeticRule> kind;
};

struct Scriptlet {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Scriptlet&) const = default;
};

class AdvancedRuleParser {
public:
    virtual ~AdvancedRuleParser() = default;
    // Parses rule texts for the Safari version the parser was made for, in order, and
    // drops the rules that $badfilter rules cancel. Never throws for bad rules: they
    // give nothing.
    virtual std::vector<ParsedRule> parseRules(const std::vector<std::string>& lines) const = 0;
    // "//scriptlet(name, args...)" into its name and arguments; nothing when it does
    // not parse.
    virtual std::optional<Scriptlet> parseScriptlet(std::string_view content) const = 0;
    // The Safari version's number, which keys shared containers.
    virtual double safariVersion() const = 0;
};

}  // namespace tessiva::engine
