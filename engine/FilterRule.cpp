/*
 * Turns parsed rules into FilterRule objects and converts those to and from their stored bytes.
 * fromParsed() picks the network or the cosmetic conversion, and both throw RuleError for a rule
 * that yields no action here. toData() writes the fields one after another without tags, so
 * fromData() must read them in the same order; the put functions and the Reader methods form pairs
 * that share one encoding. Exceeded limits and damaged bytes surface as FilterRuleCodingError.
 */
#include "engine/FilterRule.h"

#include <fmt/format.h>

#include "engine/Utf8.h"

namespace tessiva::engine {

FilterRuleCodingError FilterRuleCodingError::stringTooLong(std::size_t actualLength, std::size_t maxAllowed) {
    return {Kind::stringTooLong, fmt::format("String too long ({} > {})", actualLength, maxAllowed), actualLength,
            maxAllowed};
}

FilterRuleCodingError FilterRuleCodingError::dataCorrupted(const std::string& message) {
    return {Kind::dataCorrupted, message};
}

FilterRuleCodingError FilterRuleCodingError::notEnoughBytes() { return {Kind::notEnoughBytes, "Not enough bytes"}; }

namespace {

// Takes only whitelist rules, because each action bit set below switches something off; a network
// rule has no other effect here.
FilterRule fromNetwork(const ParsedRule& rule, const ParsedNetworkRule& net) {
    if (!rule.isWhiteList) throw RuleError("Only whitelist network rules are supported: " + rule.ruleText);
    if (net.isBadfilter) throw RuleError("$badfilter rules are not supported: " + rule.ruleText);
    if (!net.requestMethods.empty())
        throw RuleError("Network rules with $method modifier are not supported: " + rule.ruleText);

    std::int64_t action = 0;
    // `document` already covers all CSS and scripts, so the narrower options are not looked at.
    // Otherwise they add up: elemhide together with jsinject gives the same two bits.
    if (net.document) {
        action = Action::disableCSS | Action::disableScript;
    } else {
        if (net.elemhide) action |= Action::disableCSS;
        if (net.jsinject) action |= Action::disableScript;
        if (net.generichide) action |= Action::disableGenericCSS;
        if (net.specifichide) action |= Action::disableSpecificCSS;
    }
    if (action == 0) throw RuleError("No usable action found: " + rule.ruleText);

    FilterRule out;
    out.action = Action(action);
    out.urlPattern = net.urlRuleText;
    out.urlRegex = net.urlRegExpSource;
    // Left unset, the condition is not tested at all, which differs from false: false demands a
    // request that is not third-party. `subdocument` below has the same three states.
    if (net.isCheckThirdParty) out.thirdParty = net.isThirdParty;
    if (net.contentTypeIsSubdocument) {
        out.subdocument = true;
    } else if (net.restrictsSubdocument) {
        out.subdocument = false;
    }
    out.priority = rule.isImportant ? FilterRule::PRIORITY_IMPORTANT : FilterRule::PRIORITY_NETWORK;
    out.permittedDomains = rule.permittedDomains;
    out.restrictedDomains = rule.restrictedDomains;
    return out;
}

FilterRule fromCosmetic(const ParsedRule& rule, const ParsedCosmeticRule& cos) {
    if (rule.isWhiteList) throw RuleError("Whitelist cosmetic rules are not supported: " + rule.ruleText);
    // This bit only qualifies a rule; one that has it but none of the kinds below still ends in
    // the error.
    std::int64_t action = cos.isExtendedCss ? Action::extendedCSS : 0;
    if (cos.isElemhide) {
        action |= Action::cssDisplayNone;
    } else if (cos.isInjectCss) {
        action |= Action::cssInject;
    } else if (cos.isScriptlet) {
        action |= Action::scriptlet;
    } else if (cos.isScript) {
        action |= Action::scriptInject;
    } else {
        throw RuleError("No usable action found: " + rule.ruleText);
    }
    FilterRule out;
    out.action = Action(action);
    out.urlPattern.assign(1, '*');
    out.pathRegex = cos.pathRegExpSource;
    out.priority = FilterRule::PRIORITY_COSMETIC;
    out.permittedDomains = rule.permittedDomains;
    out.restrictedDomains = rule.restrictedDomains;
    out.cosmeticContent = cos.content;
    return out;
}

// The length prefix counts bytes, not characters, and is big-endian: "ads" becomes 00 03 61 64 73.
void putShortString(bytes::Buffer& out, std::string_view s) {
    if (s.size() > FilterRule::MAX_SHORT_LENGTH)
        throw FilterRuleCodingError::stringTooLong(s.size(), FilterRule::MAX_SHORT_LENGTH);
    bytes::putU16BE(out, static_cast<std::uint16_t>(s.size()));
    bytes::putBytes(out, s);
}

// A missing string and an empty one are both stored with length 0, so an empty one comes back as
// missing.
void putOptionalString(bytes::Buffer& out, const std::optional<std::string>& s) {
    putShortString(out, s ? std::string_view(*s) : std::string_view());
}

void putFlag(bytes::Buffer& out, const std::optional<bool>& flag) {
    // Three states in one byte: 0 is unset, 1 is true and 2 is false.
    bytes::putU8(out, !flag ? 0 : (*flag ? 1 : 2));
}

void putList(bytes::Buffer& out, const std::vector<std::string>& list) {
    if (list.size() > FilterRule::MAX_SHORT_LENGTH)
        throw FilterRuleCodingError::dataCorrupted(
            fmt::format("Array has too many elements ({} > {})", list.size(), FilterRule::MAX_SHORT_LENGTH));
    bytes::putU16BE(out, static_cast<std::uint16_t>(list.size()));
    for (const auto& s : list) putShortString(out, s);
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* take(std::size_t n) {
        // pos_ does not pass size_, so this subtraction cannot wrap, whereas pos_ + n might.
        if (size_ - pos_ < n) throw FilterRuleCodingError::notEnoughBytes();
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::uint8_t u8() { return *take(1); }
    std::uint16_t u16be() { return bytes::getU16BE(take(2)); }

    std::string shortString() {
        std::uint16_t len = u16be();
        const std::uint8_t* p = take(len);
        std::string s(reinterpret_cast<const char*>(p), len);
        if (!utf8::isValid(s)) throw FilterRuleCodingError::dataCorrupted("Unable to decode UTF8");
        return s;
    }
    std::optional<std::string> optionalString() {
        std::string s = shortString();
        if (s.empty()) return std::nullopt;
        return s;
    }
    std::optional<bool> flag() {
        switch (u8()) {
        case 1: return true;
        case 2: return false;
        // A byte other than 1 or 2 reads as unset, not as an error.
        default: return std::nullopt;
        }
    }
    std::vector<std::string> list() {
        std::uint16_t count = u16be();
        std::vector<std::string> out;
        out.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) out.push_back(shortString());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

FilterRule FilterRule::fromParsed(const ParsedRule& rule) {
    if (const auto* net = std::get_if<ParsedNetworkRule>(&rule.kind)) return fromNetwork(rule, *net);
    if (const auto* cos = std::get_if<ParsedCosmeticRule>(&rule.kind)) return fromCosmetic(rule, *cos);
    throw RuleError("Unsupported rule: " + rule.ruleText);
}

// With no text and empty lists a record takes 19 bytes: 4 for the action, 1 each for the two flags
// and the priority, and 2 for each of the six length or count fields.
bytes::Buffer FilterRule::toData() const {
    bytes::Buffer out;
    // The action is narrowed to 32 bits and is little-endian, unlike the big-endian lengths and
    // counts after it.
    bytes::putU32LE(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(action.rawValue)));
    putShortString(out, urlPattern);
    putOptionalString(out, urlRegex);
    putFlag(out, thirdParty);
    putFlag(out, subdocument);
    putOptionalString(out, pathRegex);
    bytes::putU8(out, priority);
    putList(out, permittedDomains);
    putList(out, restrictedDomains);
    putOptionalString(out, cosmeticContent);
    return out;
}

FilterRule FilterRule::fromData(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    FilterRule rule;
    // Goes back through the signed type that toData() narrowed to, so a set top bit gives the same
    // negative value again.
    rule.action = Action(static_cast<std::int32_t>(bytes::getU32LE(in.take(4))));
    rule.urlPattern = in.shortString();
    rule.urlRegex = in.optionalString();
    rule.thirdParty = in.flag();
    rule.subdocument = in.flag();
    rule.pathRegex = in.optionalString();
    rule.priority = in.u8();
    rule.permittedDomains = in.list();
    rule.restrictedDomains = in.list();
    rule.cosmeticContent = in.optionalString();
    return rule;
}

bool isRegexPattern(std::string_view pattern) {
    // The size test keeps "/" and "//" from counting as expressions, while "/a/" does count.
    return pattern.size() > 2 && pattern.front() == '/' && pattern.back() == '/';
}

}  // namespace tessiva::engine
