#include <gtest/gtest.h>

#include <string>

#include "shared/strings/JsonNesting.h"

namespace tessiva {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonNestingTest, DepthIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    const Case cases[] = {
        {nested(3), 3, true},
        {nested(4), 3, false},
        {R"({"a":[{"b":1}]})", 3, true},
        {R"({"a":[{"b":[1]}]})", 3, false},
        {R"(["[[[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[[", 2])", 1, true},      // an escaped quote does not end the string
        {R"(["\\", [[1]]])", 2, false},      // an escaped backslash does
        {"]]]][[", 2, true},                 // stray closers never go below zero
        {nested(100000), kMaxJsonNesting, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within);
    }
}

}  // namespace
}  // namespace tessiva
