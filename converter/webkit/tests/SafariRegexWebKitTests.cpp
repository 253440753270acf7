#include <gtest/gtest.h>

#include <random>
#include <set>

#include "converter/SafariRegex.h"
#include "converter/StringUtils.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::converter {
namespace {

std::string ruleList(const std::vector<std::string>& patterns) {
    std::string json = "[";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i > 0) json += ',';
        json += R"({"trigger":{"url-filter":")" + escapeForJSON(patterns[i]) + R"("},"action":{"type":"block"}})";
    }
    return json + "]";
}

class WebKitCompiler {
public:
    platform::ContentFilterCompiler::Result compile(const std::vector<std::string>& patterns) {
        return compiler_.compile("patterns", ruleList(patterns));
    }

    // Every pattern of the list that WebKit refuses, found by halving.
    void refused(const std::vector<std::string>& patterns, std::vector<std::pair<std::string, std::string>>& out) {
        if (patterns.empty()) return;
        const auto outcome = compile(patterns);
        if (outcome.ok) return;
        if (patterns.size() == 1) {
            out.emplace_back(patterns.front(), outcome.error);
            return;
        }
        const auto middle = patterns.begin() + static_cast<std::ptrdiff_t>(patterns.size() / 2);
        refused({patterns.begin(), middle}, out);
        refused({middle, patterns.end()}, out);
    }

private:
    testing::TempDir dir_;
    platform::ContentFilterCompiler compiler_{dir_.path() / "store"};
};

// Bytes that matter to the subset check, letters and digits for ranges.
std::string randomPattern(std::mt19937& random) {
    static const std::string alphabet = "abz09az09.--/:&=_()[[]]^$*+?{}|\\";
    std::uniform_int_distribution<std::size_t> length(1, 10);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string pattern;
    const std::size_t n = length(random);
    for (std::size_t i = 0; i < n; ++i) pattern += alphabet[pick(random)];
    return pattern;
}

TEST(SafariRegexAgainstWebKit, EveryAcceptedRandomPatternCompiles) {
    std::mt19937 random(20261214);
    std::set<std::string> accepted;
    std::size_t withClass = 0;
    for (int attempt = 0; attempt < 2000000 && accepted.size() < 4000; ++attempt) {
        std::string pattern = randomPattern(random);
        if (SafariRegex::isSupported(pattern)) continue;
        if (accepted.insert(pattern).second && pattern.find('[') != std::string::npos) ++withClass;
    }
    ASSERT_GE(accepted.size(), 4000u);
    EXPECT_GE(withClass, 500u) << "the sample must exercise character classes";

    WebKitCompiler compiler;
    std::vector<std::pair<std::string, std::string>> refused;
    compiler.refused({accepted.begin(), accepted.end()}, refused);
    for (const auto& [pattern, error] : refused) ADD_FAILURE() << "WebKit refuses «" << pattern << "»: " << error;
}

TEST(SafariRegexAgainstWebKit, HandPickedClassPatterns) {
    WebKitCompiler compiler;
    const std::vector<std::string> supported = {"[a-z]+", "[^/]*\\.js", "^https?:\\/\\/[a-z0-9.-]+\\/ad", "[[a]",
                                                "[a[]b", "[a-]", "[-a]", "[\\.-a]", "[()|{}$^*+?]", "(ab)+c$"};
    for (const auto& pattern : supported) {
        EXPECT_EQ(SafariRegex::isSupported(pattern), std::nullopt) << pattern;
        const auto outcome = compiler.compile({pattern});
        EXPECT_TRUE(outcome.ok) << pattern << ": " << outcome.error;
    }
    // What a scan that nests classes or ignores range order lets through, and WebKit
    // refuses: after "[[]" the class is closed, so "|" and "{" are outside it.
    for (const std::string pattern : {"[[]a|b]", "[[]a{2}]", "[z-a]", "[a-\\.]"}) {
        EXPECT_NE(SafariRegex::isSupported(pattern), std::nullopt) << pattern;
        EXPECT_FALSE(compiler.compile({pattern}).ok) << pattern;
    }
}

// Escapes that name a character by its code, or a control character, are written as
// that character; what they become is in the subset and WebKit compiles it. A code
// outside ASCII is refused for what it is.
TEST(SafariRegexAgainstWebKit, EscapesOfOneCharacterAreWrittenAsIt) {
    const std::pair<std::string, std::string> rows[] = {
        {"a\\x41b", "aAb"},
        {"a\\u0041b", "aAb"},
        {"a\\tb", "a\tb"},
        {"[\\x30-\\x39]+x", "[0-9]+x"},
        {"\\x2e\\x2Fads", "\\.\\/ads"},
        {"a\\x20b", "a b"},
        {"\\\\x41", "\\\\x41"},  // an escaped backslash, then text
    };
    WebKitCompiler compiler;
    for (const auto& [written, meant] : rows) {
        const auto resolved = SafariRegex::resolveEscapes(written);
        EXPECT_EQ(resolved.error, std::nullopt) << written;
        EXPECT_EQ(resolved.pattern, meant) << written;
        EXPECT_EQ(SafariRegex::isSupported(resolved.pattern), std::nullopt) << written;
        const auto outcome = compiler.compile({resolved.pattern});
        EXPECT_TRUE(outcome.ok) << written << ": " << outcome.error;
    }
    for (const std::string written : {"\\u00e9", "a\\xC3"}) {
        const auto resolved = SafariRegex::resolveEscapes(written);
        ASSERT_TRUE(resolved.error) << written;
        EXPECT_EQ(resolved.error->kind, SafariRegexError::Kind::nonASCII);
    }
    // An escape that is not one of those is left for the subset check.
    EXPECT_EQ(SafariRegex::resolveEscapes("\\d\\x4").pattern, "\\d\\x4");
}

}  // namespace
}  // namespace tessiva::converter
