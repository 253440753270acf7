/*
 * Pins down the JSON form of the Safari and Mail extension states by encoding a state, comparing
 * the parsed result with a literal, and decoding it back to an equal value. Comparing parsed
 * documents instead of text keeps key order and white space out of the checks. The error rules run
 * from a table whose withError rows share one valid rules block, so they differ only in the error
 * value. The last test checks the one-line description of the conversion counts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/pipeline/state/BlockerState.h"
#include "app/pipeline/state/StateCoding.h"

namespace tessiva::app {
namespace {

using SafariExtension::ExtensionError;
using SafariExtension::State;

TEST(BlockerStateTest, FailedConversionStateHasItsFixedForm) {
    // An undetermined conversion carries -1 in each count, which keeps it apart from a conversion
    // that really gave 0 rules.
    const State failed{ConversionInfo::undetermined(), ExtensionError::converterError()};
    EXPECT_EQ(nlohmann::json::parse(SafariExtension::encodeState(failed)),
              nlohmann::json::parse(R"({"rulesInfo":{"sourceRulesCount":-1,"sourceSafariCompatibleRulesCount":-1,
                 "safariRulesCount":-1,"advancedRulesCount":-1,"discardedSafariRules":-1,"errorsCount":-1},
                 "error":{"converterError":{}}})"));
    EXPECT_EQ(SafariExtension::decodeState(SafariExtension::encodeState(failed)), failed);
}

TEST(BlockerStateTest, AbsentPartsAreLeftOutAndRoundTrip) {
    // Both optional parts are empty here, the rules text and the error. The encoder must drop
    // their keys and not write null, which is why the checks below ask for the key itself.
    const State plain{ConversionInfo{1, 2, 3, 4, 0, std::nullopt, 0}, std::nullopt};
    const auto json = nlohmann::json::parse(SafariExtension::encodeState(plain));
    EXPECT_FALSE(json.contains("error"));
    EXPECT_FALSE(json["rulesInfo"].contains("advancedRulesText"));
    EXPECT_EQ(SafariExtension::decodeState(json.dump()), plain);
    const State reload{ConversionInfo{}, ExtensionError::safariError("SFErrorDomain 3")};
    // The error's case name becomes the key and its unnamed text goes under "_0".
    EXPECT_EQ(nlohmann::json::parse(SafariExtension::encodeState(reload))["error"],
              nlohmann::json::parse(R"({"safariError":{"_0":"SFErrorDomain 3"}})"));
}

const char* kRulesInfoJson = R"("rulesInfo":{"sourceRulesCount":1,"sourceSafariCompatibleRulesCount":1,"safariRulesCount":1,
                       "advancedRulesCount":0,"discardedSafariRules":0,"errorsCount":0})";

std::string withError(const std::string& error) { return std::string("{") + kRulesInfoJson + ",\"error\":" + error + "}"; }

struct DecodeCase {
    std::string json;
    // Two levels are needed because "no error" is itself a valid result: an outer value holding an
    // empty inner one means decoding succeeds without an error.
    std::optional<std::optional<ExtensionError>> expected;  // outer nothing: decoding fails
    const char* message = nullptr;
};

TEST(BlockerStateTest, ErrorDecodingRules) {
    // Only known case names count towards the one key wanted: "converterError" beside "other"
    // counts as one and decodes, "other" alone counts as none, and both known names count as two.
    // A known key's own content may hold extras, such as "x", or lack its text.
    const std::vector<DecodeCase> cases{
        {withError("null"), std::optional<ExtensionError>()},
        {withError(R"({"safariError":{}})"), ExtensionError::safariError(std::nullopt)},
        {withError(R"({"converterError":{"x":1}})"), ExtensionError::converterError()},
        {withError(R"({"converterError":{},"other":{}})"), ExtensionError::converterError()},
        {withError("{}"), std::nullopt, "Invalid number of keys found, expected one."},
        {withError(R"({"other":{}})"), std::nullopt, "Invalid number of keys found, expected one."},
        {withError(R"({"converterError":{},"safariError":{}})"), std::nullopt,
         "Invalid number of keys found, expected one."},
        {withError(R"("converterError")"), std::nullopt},
        {R"({"rulesInfo":{"sourceRulesCount":1}})", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(SafariExtension::decodeState(c.json).error, *c.expected) << c.json;
            continue;
        }
        try {
            // Reaching the next line means the bad input was accepted, so the row is reported as a
            // failure. An exception of another type is not caught here and fails the test too.
            SafariExtension::decodeState(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const StateDecodingError& e) {
            // Rows without a message accept whatever text the decoding error carries.
            if (c.message) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // An absent text equals an absent text, not an empty one.
    EXPECT_EQ(ExtensionError::safariError(std::nullopt), ExtensionError::safariError(std::nullopt));
    EXPECT_NE(ExtensionError::safariError(std::nullopt), ExtensionError::safariError(""));
}

TEST(BlockerStateTest, MailStateForm) {
    const MailExtension::State state{{10, 8, 1, 1},
                                     MailExtension::Status::writeError,
                                     MailExtension::ExtensionError{MailExtension::ExtensionError::Kind::writeError, "disk full"}};
    const auto json = nlohmann::json::parse(MailExtension::encodeState(state));
    // The status has no text, so its case encodes as an empty object, while the error of the same
    // name keeps its text under "_0".
    EXPECT_EQ(json["status"], nlohmann::json::parse(R"({"writeError":{}})"));
    EXPECT_EQ(json["error"], nlohmann::json::parse(R"({"writeError":{"_0":"disk full"}})"));
    EXPECT_EQ(MailExtension::decodeState(json.dump()), state);
}

TEST(ConversionInfoTest, Description) {
    // The text is four bytes but three characters, as the last one takes two bytes in UTF-8; the
    // expected length of 3 shows that characters are counted. The errors count, 6, does not appear
    // in the description.
    ConversionInfo info{1, 2, 3, 4, 5, std::string("ab\xC3\xA9"), 6};
    EXPECT_EQ(info.description(),
              "ConversionInfo(sourceRulesCount: 1, sourceSafariCompatibleRulesCount: 2, safariRulesCount: 3, "
              "advancedRulesCount: 4, discardedSafariRules: 5, advancedRulesTextLength: 3)");
}

}  // namespace
}  // namespace tessiva::app
