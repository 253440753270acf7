/*
 * Fixes the exact bytes of the reply line and the rules for reading it back. encodeReply and
 * decodeReply both return a variant of result or ReplyError, so the tests check which one is held
 * before taking it out. The golden cases go through both functions; the later tests cover text
 * that cannot be encoded and JSON that must be refused.
 */
#include <gtest/gtest.h>

#include "crashreporter/CrashReporterUserReply.h"

namespace tessiva::crashreporter {
namespace {

struct GoldenCase {
    const char* name;
    // Filled in the order email, notes, reset, send, which is also the order of the members in the
    // line.
    CrashReporterUserReply reply;
    const char* line;
};

TEST(ReplyEncodingTest, GoldenBytes) {
    const GoldenCase cases[] = {
        {"initial", {}, R"({"email":"","notes":"","reset":false,"send":false})"},
        {"send", {"a@b.c", "hi", false, true}, R"({"email":"a@b.c","notes":"hi","reset":false,"send":true})"},
        {"reset", {"", "", true, false}, R"({"email":"","notes":"","reset":true,"send":false})"},
        {"quote and backslash", {"", "say \"C:\\x\"", false, false},
         R"({"email":"","notes":"say \"C:\\x\"","reset":false,"send":false})"},
        {"solidus", {"a/b", "http://x/", false, false},
         R"({"email":"a\/b","notes":"http:\/\/x\/","reset":false,"send":false})"},
        {"line breaks and controls", {"", "one\ntwo\r\tthree\x01\x1f\b\f", false, false},
         R"({"email":"","notes":"one\ntwo\r\tthree\u0001\u001f\b\f","reset":false,"send":false})"},
        {"raw non-ASCII", {"jürgen@bäckerei.de", "Привет \u2028 😀 \x7f", false, true},
         "{\"email\":\"jürgen@bäckerei.de\",\"notes\":\"Привет \u2028 😀 \x7f\",\"reset\":false,\"send\":true}"},
    };
    for (const auto& c : cases) {
        const auto encoded = encodeReply(c.reply);
        ASSERT_TRUE(std::holds_alternative<std::string>(encoded)) << c.name;
        EXPECT_EQ(std::get<std::string>(encoded), c.line) << c.name;
        // What the parent decodes is what was encoded.
        const auto decoded = decodeReply(std::get<std::string>(encoded));
        ASSERT_TRUE(std::holds_alternative<CrashReporterUserReply>(decoded)) << c.name;
        EXPECT_EQ(std::get<CrashReporterUserReply>(decoded), c.reply) << c.name;
    }
}

// The byte \xff cannot occur in UTF-8. The error has to name the member that holds it, here
// "notes".
TEST(ReplyEncodingTest, TextThatIsNotUtf8IsAnErrorNotALine) {
    const auto encoded = encodeReply({"", std::string("bad \xff byte"), false, false});
    ASSERT_TRUE(std::holds_alternative<ReplyError>(encoded));
    EXPECT_NE(std::get<ReplyError>(encoded).description.find("notes"), std::string::npos);
}

// Order is free and unknown members are ignored, but all four must be there with the exact name
// and type: 1 and "true" are no booleans, null is no text, and "Email" does not count as "email".
TEST(ReplyDecodingTest, StrictMembers) {
    struct Case {
        const char* json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"email":"e","notes":"n","reset":true,"send":false})", true},
        {R"({"send":true,"reset":false,"notes":"","email":""})", true},
        {R"({"email":"","notes":"","reset":false,"send":false,"extra":[1,{}]})", true},
        {R"({"email":"","notes":"","reset":false})", false},
        {R"({"email":"","notes":"","reset":1,"send":false})", false},
        {R"({"email":"","notes":"","reset":"true","send":false})", false},
        {R"({"email":true,"notes":"","reset":false,"send":false})", false},
        {R"({"email":null,"notes":"","reset":false,"send":false})", false},
        {R"({"Email":"","notes":"","reset":false,"SEND":false})", false},
        {R"(["email","notes"])", false},
        {R"({"email":"","notes":"","reset":false,"send":false)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeReply(c.json);
        EXPECT_EQ(std::holds_alternative<CrashReporterUserReply>(decoded), c.decodes) << c.json;
        if (!c.decodes) {
            EXPECT_FALSE(std::get<ReplyError>(decoded).description.empty()) << c.json;
        }
    }
    // The first case has different values in each pair of like type, so swapped members would show
    // up here.
    const auto reply = std::get<CrashReporterUserReply>(decodeReply(cases[0].json));
    EXPECT_EQ(reply, (CrashReporterUserReply{"e", "n", true, false}));
}

}  // namespace
}  // namespace tessiva::crashreporter
