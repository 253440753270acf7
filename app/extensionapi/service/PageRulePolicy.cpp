#include "app/extensionapi/service/PageRulePolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>

#include "shared/strings/Utf8.h"

namespace tessiva::app::extensionapi {
namespace {

constexpr size_t kMaxRuleLength = 4096;

// Line breaks that are not ASCII control characters.
constexpr std::array<std::string_view, 3> kUnicodeBreaks{"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool hasAlphanumeric(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c >= 0x80; });
}

// The domain list in front of "##": names, wildcards, negations and commas only.
bool isDomainList(std::string_view domains) {
    return std::all_of(domains.begin(), domains.end(), [](unsigned char c) {
        return std::isalnum(c) || c >= 0x80 || c == '.' || c == '-' || c == '_' || c == '*' || c == '~' || c == ',';
    });
}

std::optional<std::string> elementHidingRefusal(std::string_view rule, size_t marker) {
    if (!isDomainList(rule.substr(0, marker))) return "the domains of an element-hiding rule are not plain names";
    const auto selector = rule.substr(marker + 2);
    if (selector.empty()) return "the element-hiding rule has no selector";
    if (selector.front() == '+' || selector.front() == '^') return "scriptlet and HTML rules are not taken from pages";
    if (contains(selector, "{") || contains(selector, "}") || contains(selector, ":style(") ||
        contains(selector, ":remove(")) {
        return "CSS injection is not taken from pages";
    }
    return std::nullopt;
}

// Modifiers that only narrow what a blocking rule matches.
const std::set<std::string_view>& narrowingModifiers() {
    static const std::set<std::string_view> names{
        "third-party", "~third-party", "3p", "~3p", "first-party", "~first-party", "1p", "~1p",
        "script", "~script", "image", "~image", "stylesheet", "~stylesheet", "subdocument", "~subdocument",
        "xmlhttprequest", "~xmlhttprequest", "media", "~media", "font", "~font", "websocket", "~websocket",
        "ping", "~ping", "other", "~other", "object", "~object", "match-case", "important", "domain"};
    return names;
}

std::optional<std::string> blockingRefusal(std::string_view rule) {
    if (rule.substr(0, 2) == "@@") return "exception rules are not taken from pages";
    if (contains(rule, "#")) return "cosmetic rules other than element hiding are not taken from pages";
    if (contains(rule, "$$") || contains(rule, "$@$")) return "HTML rules are not taken from pages";
    const auto dollar = rule.rfind('$');
    const auto pattern = dollar == std::string_view::npos ? rule : rule.substr(0, dollar);
    if (!hasAlphanumeric(pattern)) return "the rule would match every address";
    if (dollar == std::string_view::npos) return std::nullopt;
    auto modifiers = rule.substr(dollar + 1);
    while (!modifiers.empty()) {
        const auto comma = modifiers.find(',');
        auto modifier = modifiers.substr(0, comma);
        modifiers = comma == std::string_view::npos ? std::string_view() : modifiers.substr(comma + 1);
        const auto equals = modifier.find('=');
        const auto name = modifier.substr(0, equals);
        if (!narrowingModifiers().count(name) || (name == "domain") == (equals == std::string_view::npos)) {
            return "the modifier \"" + std::string(modifier) + "\" is not taken from pages";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> pageRuleRefusal(std::string_view rule) {
    if (rule.empty()) return "the rule is empty";
    if (rule.size() > kMaxRuleLength) return "the rule is too long";
    if (!isValidUtf8(rule)) return "the rule is not valid UTF-8";
    if (std::any_of(rule.begin(), rule.end(), [](unsigned char c) { return isControl(c); }) ||
        std::any_of(kUnicodeBreaks.begin(), kUnicodeBreaks.end(), [&](std::string_view b) { return contains(rule, b); })) {
        return "the rule is not one line";
    }
    if (rule.front() == '!' || rule.front() == ' ' || rule.back() == ' ') return "the rule is not a rule";
    if (const auto marker = rule.find("##"); marker != std::string_view::npos) {
        // "##" is the first '#' of an element-hiding rule; any other marker ("#@#", "#$#",
        // "#%#", "#?#") comes first.
        if (rule.find('#') != marker) return "cosmetic rules other than element hiding are not taken from pages";
        return elementHidingRefusal(rule, marker);
    }
    return blockingRefusal(rule);
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        bool unicodeBreak = false;
        for (auto b : kUnicodeBreaks) {
            if (text.substr(i, b.size()) == b) {
                for (unsigned char byte : b) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                }
                i += b.size() - 1;
                unicodeBreak = true;
                break;
            }
        }
        if (unicodeBreak) continue;
        if (isControl(c)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tessiva::app::extensionapi
