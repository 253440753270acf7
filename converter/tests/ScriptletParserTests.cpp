/*
 * Checks how a scriptlet call is split into a name and arguments, and how a name is found in a
 * whole rule. Each row of a table goes through ScriptletParser::parse, and either the returned
 * parts or the thrown SyntaxError are compared with that row. Plain tests below cover the call's
 * prefix, the canonical form of names, and the lookup that answers nullopt where parse would
 * throw.
 */
#include <gtest/gtest.h>

#include "converter/ScriptletParser.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

using Args = std::vector<std::string>;

// A row describes one outcome: with an error text set, name and args are not compared, since parse
// is expected to throw.
struct ScriptletRow {
    std::string content;
    std::string name;
    Args args;
    std::string error;  // empty: success
};

// GoogleTest prints a parameter through this operator, so a failing case shows the scriptlet text
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ScriptletRow& row) { return os << row.content; }

class ScriptletParse : public ::testing::TestWithParam<ScriptletRow> {};

TEST_P(ScriptletParse, Splits) {
    const auto& row = GetParam();
    try {
        const auto result = ScriptletParser::parse(row.content);
        // Reached only when parse returned, so a row that expects an error fails here instead of
        // passing unnoticed.
        EXPECT_EQ(row.error, "");
        EXPECT_EQ(result.name, row.name);
        EXPECT_EQ(result.args, row.args);
    } catch (const SyntaxError& error) {
        // The reverse case: a throw on a row that expects success fails, as the message is
        // compared with an empty text.
        EXPECT_EQ(error.message(), row.error);
        EXPECT_EQ(error.kind(), SyntaxError::Kind::invalidRule);
    }
}

// Blanks and spare commas between quoted parts add no argument, so 'a''b'  'c',, gives the name a
// with b and c, while a quoted '' after the name is kept as an empty argument. A backslash goes
// away before the enclosing quote or another backslash and stays before a plain letter. A tab
// between arguments is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptletParse,
    ::testing::Values(
        ScriptletRow{"//scriptlet('abort-on-property-read', 'alert')", "abort-on-property-read", {"alert"}, ""},
        ScriptletRow{"//scriptlet(\"abort-on-property-read\", \"alert\")", "abort-on-property-read", {"alert"}, ""},
        ScriptletRow{"//scriptlet('a''b'  'c',,)", "a", {"b", "c"}, ""},
        ScriptletRow{"//scriptlet('log', 'it\\'s', 'a\\b', 'c\\\\d')", "log", {"it's", "a\\b", "c\\d"}, ""},
        ScriptletRow{"//scriptlet(\"log\", \"it's\", 'say \"hi\"')", "log", {"it's", "say \"hi\""}, ""},
        ScriptletRow{"//scriptlet('log', '')", "log", {""}, ""},
        ScriptletRow{"//scriptlet('log']", "log", {}, ""},
        ScriptletRow{"//scriptlet()", "", {}, "Invalid scriptlet params"},
        ScriptletRow{"//scriptlet('')", "", {}, "Invalid scriptlet params"},
        ScriptletRow{"//scriptlet('', 'a')", "", {}, "Invalid scriptlet params"},
        ScriptletRow{"//scriptlet(", "", {}, "Invalid scriptlet params"},
        ScriptletRow{"//scriptlet(log)", "", {}, "Invalid arguments string"},
        ScriptletRow{"//scriptlet('a',\t'b')", "", {}, "Invalid arguments string"},
        ScriptletRow{"//scriptlet('log)", "", {}, "Unmatched quotes in scriptlet arguments"},
        ScriptletRow{"//scriptlet(')", "", {}, "Unmatched quotes in scriptlet arguments"},
        ScriptletRow{"//scriptlet('log\\)", "", {}, "Invalid escape sequence in matching arguments"},
        ScriptletRow{"##.banner", "", {}, "Invalid scriptlet"}));

TEST(ScriptletParser, IsScriptletAndCanonicalName) {
    EXPECT_TRUE(ScriptletParser::isScriptlet("//scriptlet('x')"));
    EXPECT_FALSE(ScriptletParser::isScriptlet("//Scriptlet('x')"));
    EXPECT_EQ(ScriptletParser::canonicalName("ubo-trusted-set-cookie"), "trusted-set-cookie");
    EXPECT_EQ(ScriptletParser::canonicalName("abp-log"), "log");
    EXPECT_EQ(ScriptletParser::canonicalName("trusted-click-element"), "trusted-click-element");
    // Without the hyphen there is no prefix to strip.
    EXPECT_EQ(ScriptletParser::canonicalName("ubo"), "ubo");
}

TEST(ScriptletParser, NameOfARuleText) {
    EXPECT_EQ(ScriptletParser::scriptletName(R"(a.example#%#//scriptlet("ubo-trusted-set-cookie", "x"))"),
              "trusted-set-cookie");
    EXPECT_EQ(ScriptletParser::scriptletName("#@%#//scriptlet('abp-log')"), "log");
    EXPECT_EQ(ScriptletParser::scriptletName("#%#window.x = 1"), std::nullopt);
    EXPECT_EQ(ScriptletParser::scriptletName("##.ad"), std::nullopt);
    // parse throws on an unquoted argument; this lookup has to answer nullopt, so callers need no
    // try block.
    EXPECT_EQ(ScriptletParser::scriptletName("#%#//scriptlet(bad)"), std::nullopt);
}

}  // namespace
}  // namespace tessiva::converter
