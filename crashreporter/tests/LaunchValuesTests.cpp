/*
 * Checks how the reporter's command line becomes LaunchValues, and how the text of a boolean is
 * read. Both tests are tables, and each failure prints the row's name or text. An absent optional
 * means the flag was not given, which differs from a flag given with an empty value.
 */
#include <gtest/gtest.h>

#include "crashreporter/LaunchValues.h"

namespace tessiva::crashreporter {
namespace {

using Args = std::vector<std::string>;
using Text = std::optional<std::string>;

struct Case {
    const char* name;
    Args arguments;
    Text mainAppPath, crashedAppName, email, windowTitle, watchedBid;
    bool componentCrashed;
};

// Arguments are read in pairs after the program path, and a flag takes the next word whatever it
// looks like. So in "-NSFoo -email -email x" the first -email is the value of -NSFoo, and the
// second gets "x". In "program path is no flag" the -email stands in the path's place, which
// leaves "a" a loose word. Each of the two invalid bytes becomes its own U+FFFD.
TEST(LaunchValuesTest, ReadingsOfTheCommandLine) {
    const Text none;
    const Case cases[] = {
        {"no flags", {"/bin/r"}, none, none, none, none, none, false},
        {"what the parent passes",
         {"/bin/r", "-mainAppPath", "/opt/t", "-crashedAppName", "Tessiva", "-componentCrashed", "true",
          "-windowTitle", "Crash", "-email", "a@b.c", "-watchedBid", "com.tessiva.app"},
         "/opt/t", "Tessiva", "a@b.c", "Crash", "com.tessiva.app", true},
        {"any order, false", {"/bin/r", "-componentCrashed", "false", "-crashedAppName", "X"},
         none, "X", none, none, none, false},
        {"empty value is a value", {"/bin/r", "-email", ""}, none, none, "", none, none, false},
        {"value that looks like a flag", {"/bin/r", "-email", "-watchedBid", "x"}, none, none, "-watchedBid", none,
         none, false},
        {"flag without value", {"/bin/r", "-crashedAppName", "X", "-email"}, none, "X", none, none, none, false},
        {"last one wins", {"/bin/r", "-email", "a", "-email", "b"}, none, none, "b", none, none, false},
        {"unknown flag takes its value", {"/bin/r", "-NSFoo", "-email", "-email", "x"}, none, none, "x", none, none,
         false},
        {"case matters", {"/bin/r", "-Email", "a", "--email", "b"}, none, none, none, none, none, false},
        {"loose words ignored", {"/bin/r", "word", "-email", "a", "-"}, none, none, "a", none, none, false},
        {"program path is no flag", {"-email", "a"}, none, none, none, none, none, false},
        {"invalid UTF-8 repaired", {"/bin/r", "-crashedAppName", "Ta\xff\xfeg"}, none, "Ta\uFFFD\uFFFDg", none,
         none, none, false},
    };
    for (const auto& c : cases) {
        const LaunchValues values = readLaunchValues(c.arguments);
        EXPECT_EQ(values.mainAppPath, c.mainAppPath) << c.name;
        EXPECT_EQ(values.crashedAppName, c.crashedAppName) << c.name;
        EXPECT_EQ(values.email, c.email) << c.name;
        EXPECT_EQ(values.windowTitle, c.windowTitle) << c.name;
        EXPECT_EQ(values.watchedBid, c.watchedBid) << c.name;
        EXPECT_EQ(values.componentCrashed, c.componentCrashed) << c.name;
    }
}

// Leading blanks, a sign and leading zeros do not count: " t", "+2" and "007" are true, while
// "000" and "-0" are false. Case is ignored, but "on" is no yes.
TEST(LaunchValuesTest, BooleanReading) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"YES", true}, {"yes", true}, {" t", true}, {"1", true}, {"+2", true},
        {"007", true},  {"false", false}, {"NO", false}, {"0", false}, {"000", false}, {"", false}, {"  ", false},
        {"on", false},  {"-0", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(readBoolean(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace tessiva::crashreporter
