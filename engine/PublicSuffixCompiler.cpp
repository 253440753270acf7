/*
 * Compiles the text of a public suffix list into three tries, for plain, "!" and "*." rules, and
 * turns them into their byte array form. A line gives at most one rule, which is stored without
 * its marker, with a leading dot and with the number of its section. A rule with non-ASCII
 * characters is stored a second time in Punycode.
 */
#include <idn2.h>

#include <cstdlib>

#include "engine/PublicSuffixList.h"

namespace tessiva::engine {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The rule with every non-ASCII label in Punycode; nothing when a label cannot be
// converted.
std::optional<std::string> punycodeOf(std::string_view rule) {
    // Empty labels are kept, so the dots of the result match those of the rule.
    std::string out;
    std::size_t start = 0;
    while (start <= rule.size()) {
        std::size_t dot = rule.find('.', start);
        if (dot == std::string_view::npos) dot = rule.size();
        std::string label(rule.substr(start, dot - start));
        if (!isAscii(label)) {
            char* ascii = nullptr;
            // Nontransitional processing comes first because it keeps characters such as ß, which
            // the transitional fallback maps to ss.
            int rc = idn2_to_ascii_8z(label.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
            if (rc != IDN2_OK)
                rc = idn2_to_ascii_8z(label.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
            if (rc != IDN2_OK) return std::nullopt;
            // Copied before the library's buffer is freed.
            label = ascii;
            idn2_free(ascii);
        }
        if (start > 0) out.push_back('.');
        out += label;
        start = dot + 1;
    }
    return out;
}

std::string dotted(std::string_view rule) {
    std::string out(1, '.');
    out.append(rule);
    return out;
}

}  // namespace

CompiledSuffixTries compilePublicSuffixList(std::string_view text) {
    CompiledSuffixTries tries;
    // Holds until the next section marker. The markers sit inside comment lines, so they are
    // looked for before the comment is skipped.
    std::uint8_t section = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(start, end - start));
        // Advanced before any continue, so a skipped line cannot be read again.
        start = end + 1;
        if (line.starts_with("//")) {
            if (line.find("===BEGIN ICANN DOMAINS===") != std::string_view::npos) section = 0;
            if (line.find("===BEGIN PRIVATE DOMAINS===") != std::string_view::npos) section = 1;
            continue;
        }
        std::size_t space = line.find_first_of(" \t");
        std::string_view rule = line.substr(0, space);
        if (rule.empty()) continue;

        SuffixTrie* trie = tries.common.get();
        if (rule.starts_with("!")) {
            trie = tries.negated.get();
            rule.remove_prefix(1);
        } else if (rule.starts_with("*.")) {
            trie = tries.asterisk.get();
            rule.remove_prefix(2);
        }
        // A bare "!" or "*." has nothing left here and would otherwise be inserted as a lone dot.
        if (rule.empty()) continue;
        trie->insert(dotted(rule), section);
        if (!isAscii(rule)) {
            // When a label cannot be converted, the rule stays in its original spelling alone.
            if (auto ascii = punycodeOf(rule)) trie->insert(dotted(*ascii), section);
        }
    }
    return tries;
}

PublicSuffixRules makePublicSuffixRules(std::string_view listText) {
    auto tries = compilePublicSuffixList(listText);
    return PublicSuffixRules(ByteArraySuffixTrie(*tries.common), ByteArraySuffixTrie(*tries.negated),
                             ByteArraySuffixTrie(*tries.asterisk));
}

}  // namespace tessiva::engine
