/*
 * Checks the extraction of shortcuts, pieces of plain text that a URL must contain if a pattern or
 * regular expression is to match it. Fixed tables pin down the results for chosen inputs. A
 * generator then builds random expressions together with texts they match, and the property test
 * looks for each shortcut in each of those texts. A shortcut missing from a matching text is an
 * error, while finding fewer shortcuts than possible is not.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/FilterRule.h"
#include "engine/RegexCache.h"

namespace tessiva::engine {
namespace {

using Shortcuts = std::vector<std::string>;

TEST(Shortcuts, UrlPatternRunsBetweenSeparators) {
    EXPECT_EQ(FilterRule::extractShortcuts("||tracker/banner^"), Shortcuts{"tracker/banner"});
    EXPECT_EQ(FilterRule::extractShortcuts("/banner/*/img^"), (Shortcuts{"/banner/", "/img"}));
    // Runs of two characters are too short to be kept, so nothing is left here; the next line
    // shows that repeated runs of three are kept twice.
    EXPECT_EQ(FilterRule::extractShortcuts("ab*cd"), Shortcuts{});
    EXPECT_EQ(FilterRule::extractShortcuts("ads*ads"), (Shortcuts{"ads", "ads"}));
}

struct RegexCase {
    const char* regex;
    Shortcuts expected;
};

class RegexShortcuts : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegexShortcuts, OnlyTextEveryMatchContains) {
    EXPECT_EQ(FilterRule::extractRegexShortcuts(GetParam().regex), GetParam().expected) << GetParam().regex;
}

// An empty list is a valid answer even where a shortcut exists, as for "(?:ads)banner". A
// quantifier that allows zero takes its character out of the run: "abcd{0,2}xyz" keeps "abc". In
// the last row it covers both bytes of the accented letter, so no half character may remain. In
// "[]a]bcd" the first closing bracket belongs to the class.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexShortcuts,
    ::testing::Values(
        // An optional "s" is dropped from "ads", leaving too short a run.
        RegexCase{R"(^ads?/([a-z]+\.)?banner\.gif)", {"banner", "gif"}},
        RegexCase{"ads|banner", {}},
        RegexCase{"(ad|banner)tracker", {"tracker"}},
        RegexCase{"(?:ads)banner", {}},
        // An escaped letter is a class, not that letter.
        RegexCase{R"(ad\d{3}banner)", {"banner"}},
        RegexCase{"abc[(]def", {"abc"}},
        RegexCase{"trackers*", {"tracker"}},
        RegexCase{"abcd{0,2}xyz", {"abc", "xyz"}},
        RegexCase{R"(\/ads\/)", {"/ads/"}},
        RegexCase{R"(pixel\x41bc)", {"pixel"}},
        RegexCase{R"(ima\Qgex\E)", {"ima"}},
        RegexCase{"[]a]bcd", {"bcd"}},
        RegexCase{"caf\xC3\xA9?s", {"caf"}}));

// Random expressions, each with texts it matches: every shortcut must occur in each.
class RegexGenerator {
public:
    explicit RegexGenerator(unsigned seed) : rng_(seed) {}

    // Each piece carries n_ samples, and sample i is a text that the piece's expression matches.
    // Joining pieces index by index keeps this true for the whole.
    struct Piece {
        std::string regex;
        std::vector<std::string> samples;  // parallel sample texts
    };

    // A whole expression and `n` texts it matches.
    std::pair<std::string, std::vector<std::string>> make(int n) {
        // Must be set before the first piece is made, because empty() sizes the samples by it.
        n_ = n;
        Piece p = sequence(0);
        // One expression in ten gets a second branch at the top level. Its samples are dropped, as
        // texts of the first branch still match the whole, and a shortcut taken from the second
        // branch alone would then be caught.
        if (pick(10) == 0) {
            Piece alt = sequence(0);
            p.regex += "|" + alt.regex;
        }
        return {p.regex, p.samples};
    }

private:
    // Gives 0 to n - 1, so n must be at least 1. A seed repeats a run with the same standard
    // library; the distribution's results may differ between libraries.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    char letter() { return "abcdeopqrs/-_=12"[pick(16)]; }

    Piece empty() { return {"", std::vector<std::string>(n_)}; }

    void append(Piece& to, const Piece& p) {
        to.regex += p.regex;
        for (int i = 0; i < n_; ++i) to.samples[i] += p.samples[i];
    }

    Piece atom(int depth) {
        Piece p = empty();
        // Values 0 to 10 give a plain letter, and 11, 12 and 13 give cases 1, 2 and 3. The values
        // 14 and 15 make a group and can be drawn only below depth 2, which ends the nesting.
        switch (int k = pick(depth < 2 ? 16 : 14); k < 11 ? 0 : k - 10) {
        case 0: {
            char c = letter();
            p.regex = std::string(1, c);
            for (auto& s : p.samples) s = std::string(1, c);
            break;
        }
        case 1: {
            const char* punct[] = {".", "/", "?", "+", "(", "$"};
            std::string c = punct[pick(6)];
            p.regex = "\\" + c;
            for (auto& s : p.samples) s = c;
            break;
        }
        case 2: {
            p.regex = pick(2) ? "\\d" : "[0-9]";
            // Drawn anew for each sample, so that a digit wrongly taken as fixed text would be
            // missing from some of them.
            for (auto& s : p.samples) s = std::string(1, char('0' + pick(10)));
            break;
        }
        case 3: {
            p.regex = pick(2) ? "." : "[a-z]";
            for (auto& s : p.samples) s = std::string(1, char('a' + pick(26)));
            break;
        }
        default: {
            Piece a = sequence(depth + 1);
            Piece b = sequence(depth + 1);
            p.regex = "(" + a.regex + "|" + b.regex + ")";
            // Each sample takes one of the two branches, so text from a single branch is not
            // common to all matches.
            for (int i = 0; i < n_; ++i) p.samples[i] = pick(2) ? a.samples[i] : b.samples[i];
            // Quantified groups of quantified atoms backtrack exponentially.
            if (pick(4) == 0) {
                p.regex += "?";
                for (auto& s : p.samples) s = pick(2) ? s : "";
            }
            return p;
        }
        }
        return quantified(p);
    }

    Piece quantified(Piece p) {
        // Values 0 to 5 choose a suffix and 6 to 19 leave the atom as it is, so about three in ten
        // are quantified. The repeat counts below stay within what each suffix allows, for example
        // 0 to 2 for "*".
        int q = pick(20);
        if (q >= 6) return p;
        Piece out = empty();
        const char* suffix[] = {"?", "*", "+", "{0,2}", "{2}", "{1,3}"};
        out.regex = p.regex + suffix[q];
        for (int i = 0; i < n_; ++i) {
            int reps = 1;
            switch (q) {
            case 0: reps = pick(2); break;
            case 1: reps = pick(3); break;
            case 2: reps = 1 + pick(2); break;
            case 3: reps = pick(3); break;
            case 4: reps = 2; break;
            case 5: reps = 1 + pick(3); break;
            }
            for (int r = 0; r < reps; ++r) out.samples[i] += p.samples[i];
        }
        return out;
    }

    Piece sequence(int depth) {
        Piece p = empty();
        // One to twelve atoms at the top, one to four inside a group.
        int length = 1 + pick(depth == 0 ? 12 : 4);
        // The anchor is put only at the start of a top-level sequence; inside an expression it
        // would keep the samples from matching.
        if (depth == 0 && pick(4) == 0) p.regex = "^";
        for (int i = 0; i < length; ++i) append(p, atom(depth));
        return p;
    }

    std::mt19937 rng_;
    int n_ = 0;
};

TEST(RegexShortcutsProperty, EveryMatchingTextContainsEveryShortcut) {
    RegexGenerator gen(20261214);
    int withShortcuts = 0;
    for (int round = 0; round < 3000; ++round) {
        auto [regex, samples] = gen.make(4);
        auto shortcuts = FilterRule::extractRegexShortcuts(regex);
        if (!shortcuts.empty()) ++withShortcuts;
        for (const auto& text : samples) {
            // An anchored expression has to match from the first character, so its text gets no
            // host in front. The added "?q" means that the match need not reach the end of the
            // URL.
            std::string url = regex.starts_with("^") ? text + "?q" : "https://host.test/" + text + "?q";
            // Proves first that the sample really matches; without that, a missing shortcut would
            // say nothing about the extractor.
            ASSERT_TRUE(regex::search(regex, icu::UnicodeString::fromUTF8(url))) << regex << " on " << url;
            for (const auto& s : shortcuts) {
                EXPECT_NE(url.find(s), std::string::npos) << "regex " << regex << " shortcut " << s << " text " << text;
            }
        }
    }
    // The generator must exercise the extractor, not only give empty lists.
    EXPECT_GT(withShortcuts, 500);
}

}  // namespace
}  // namespace tessiva::engine
