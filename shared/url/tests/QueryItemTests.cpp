/*
 * Checks how query names and values are percent-encoded and joined into a query string. Text that
 * is not valid UTF-8 can't be encoded: in a value it costs only the value, in a name the whole
 * item.
 */
#include <gtest/gtest.h>

#include <map>

#include "shared/containers/Collections.h"
#include "shared/url/QueryItem.h"

namespace tessiva {
namespace {

struct EscapeCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QueryItem item;
    std::optional<QueryItem> expected;
};

class Escaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, KeepsOnlyUnreservedCharacters) { EXPECT_EQ(escaped(GetParam().item), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Escaping,
    ::testing::Values(EscapeCase{"blank", {"a b", "v"}, QueryItem{"a%20b", "v"}},
                      EscapeCase{"separators", {"n", "&=/?+@"}, QueryItem{"n", "%26%3D%2F%3F%2B%40"}},
                      EscapeCase{"unreserved", {"aZ09-._~", "x"}, QueryItem{"aZ09-._~", "x"}},
                      EscapeCase{"nonAscii", {"n", "\xC3\xA9"}, QueryItem{"n", "%C3%A9"}},
                      EscapeCase{"noValue", {"n", std::nullopt}, QueryItem{"n", std::nullopt}},
                      EscapeCase{"badValue", {"n", "\xff"}, QueryItem{"n", std::nullopt}},
                      EscapeCase{"badName", {"\xff", "v"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The order is that of the input, not sorted: "b c" stays ahead of "a" once the item between them
// is dropped.
TEST(Escaping, ArraysKeepOrderAndDropUnencodableNames) {
    EXPECT_TRUE(escaped(std::vector<QueryItem>{}).empty());
    EXPECT_EQ(escaped(std::vector<QueryItem>{{"b c", "1"}, {"\xff", "2"}, {"a", "&"}}),
              (std::vector<QueryItem>{{"b%20c", "1"}, {"a", "%26"}}));
}

TEST(Escaping, DictionaryQueryStringCannotInjectParameters) {
    const std::map<std::string, std::string> query{{"a b", "x&y=z"}, {"c", ""}};
    // The map yields its keys sorted, which fixes the order here, and an empty value keeps its
    // equals sign.
    EXPECT_EQ(urlQuerryString(query), "a%20b=x%26y%3Dz&c=");
    EXPECT_EQ(urlQuerryString(std::map<std::string, int>{{"n", 5}}), "n=5");
}

}  // namespace
}  // namespace tessiva
