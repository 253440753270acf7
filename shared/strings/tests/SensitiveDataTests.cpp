#include <gtest/gtest.h>

#include "shared/strings/SensitiveData.h"

namespace tessiva {
namespace {

struct StripCase {
    const char* input;
    const char* expected;
};

class StrippingTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StrippingTest, ReplacesHeaderValuesOnly) {
    EXPECT_EQ(strippingSensitiveData(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, StrippingTest,
    ::testing::Values(StripCase{"Cookie: a=b; c=d", "Cookie: stripped"},
                      StripCase{"set-cookie: x", "set-cookie: stripped"},
                      StripCase{"AUTHORIZATION: Bearer t", "AUTHORIZATION: stripped"},
                      StripCase{"X-Cookie: v", "X-Cookie: stripped"},
                      StripCase{"GET /\nCookie: s=1\nHost: h", "GET /\nCookie: stripped\nHost: h"},
                      StripCase{"Cookie:nospace", "Cookie:nospace"},
                      StripCase{"Cookie: ", "Cookie: "},
                      StripCase{"Cookie: \nnext", "Cookie: \nnext"},
                      StripCase{"Authorization: a\r\nCookie: b\r\n", "Authorization: stripped\nCookie: stripped\n"},
                      StripCase{"😀\r\n😀 Set-Cookie: id=1", "😀\r\n😀 Set-Cookie: stripped"},
                      StripCase{"no secrets here", "no secrets here"}));

TEST(StrippingTest, InPlaceFormReportsWhetherItReplaced) {
    std::string text = "cookie: 1 and cookie: 2";
    EXPECT_TRUE(stripSensitiveData(text));
    EXPECT_EQ(text, "cookie: stripped");
    std::string clean = "I: (App) started";
    EXPECT_FALSE(stripSensitiveData(clean));
}

}  // namespace
}  // namespace tessiva
