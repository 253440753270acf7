/*
 * Tests how blocker entries become the JSON that WebKit reads, and how they are cut to a byte
 * budget. The encoder writes text directly, with a fixed member order and its own escaping, so
 * most expectations are exact strings, some of them parsed again with nlohmann::json. The budget
 * tests measure single entries with text() and derive from them the limits passed to encode. The
 * last tests cover a second path, the conversion to and from nlohmann::ordered_json, whose member
 * order differs from the encoder's.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "converter/BlockerEntryEncoder.h"

namespace tessiva::converter {
namespace {

using Strings = std::vector<std::string>;

// The smallest useful entry: fields left unset here must not show up in the output.
BlockerEntry block(std::string urlFilter) {
    BlockerEntry entry;
    entry.trigger.urlFilter = std::move(urlFilter);
    entry.action.type = "block";
    return entry;
}

// One entry alone, without the brackets and commas that encode adds around it.
std::string text(const BlockerEntry& entry) {
    std::string out;
    BlockerEntryEncoder::appendEntry(out, entry);
    return out;
}

TEST(BlockerEntryEncoder, GoldenEntryIs92Bytes) {
    BlockerEntry entry = block(".*");
    entry.trigger.resourceType = Strings{"image", "script"};
    const auto encoded = BlockerEntryEncoder().encode({entry});
    const std::string expected =
        R"({"trigger":{"url-filter":".*","resource-type":["image","script"]},"action":{"type":"block"}})";
    EXPECT_EQ(expected.size(), 92u);
    // The array adds nothing but its brackets, with no space or line break.
    EXPECT_EQ(encoded.json, "[" + expected + "]");
    EXPECT_EQ(encoded.count, 1);

    BlockerEntry hide;
    hide.trigger.urlFilter = ".*";
    hide.action = {"css-display-none", ".ad"};
    EXPECT_EQ(text(hide), R"({"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":".ad"}})");
}

TEST(BlockerEntryEncoder, MembersComeInFixedOrderWhateverIsSet) {
    // The fields are set in a different order from the one expected, so the output order cannot
    // come from the assignments.
    BlockerEntry entry;
    entry.action.type = "ignore-previous-rules";
    auto& t = entry.trigger;
    t.unlessDomain = Strings{"*b.example"};
    t.ifDomain = Strings{"*a.example"};
    t.unlessFrameUrl = Strings{"u"};
    t.ifFrameUrl = Strings{"f"};
    t.requestMethod = "post";
    t.loadContext = Strings{"child-frame"};
    // An empty list is still a set value and is written as [], unlike a field that was never set.
    t.resourceType = Strings{};
    t.loadType = Strings{"third-party"};
    // False is written too; only an unset value leaves the member out.
    t.caseSensitive = false;
    EXPECT_EQ(text(entry),
              R"({"trigger":{"url-filter":"","url-filter-is-case-sensitive":false,"load-type":["third-party"],)"
              R"("resource-type":[],"load-context":["child-frame"],"request-method":"post","if-frame-url":["f"],)"
              R"("unless-frame-url":["u"],"if-domain":["*a.example"],"unless-domain":["*b.example"]},)"
              R"("action":{"type":"ignore-previous-rules"}})");
}

struct EscapeCase {
    std::string name;
    // Puts the given text into the one field under test.
    std::function<void(BlockerEntry&, const std::string&)> set;
    bool escaped;
};

class BlockerEntryEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(BlockerEntryEscaping, OnlyFreeTextIsEscaped) {
    // Holds a quote and a backslash. The escaped form has a backslash right after the a, so it
    // cannot contain the raw form, and just one of the two searches below can succeed.
    const std::string raw = "a\"b\\c";
    BlockerEntry entry = block(".*");
    GetParam().set(entry, raw);
    const std::string out = text(entry);
    const bool escaped = out.find(R"(a\"b\\c)") != std::string::npos;
    const bool plain = out.find(raw) != std::string::npos;
    EXPECT_EQ(escaped, GetParam().escaped) << out;
    EXPECT_EQ(plain, !GetParam().escaped) << out;
}

// Resource type, load type and load context are written as they stand, so their values must be
// plain keywords without quotes or backslashes. The other fields take free text and are escaped.
INSTANTIATE_TEST_SUITE_P(
    Fields, BlockerEntryEscaping,
    ::testing::Values(
        EscapeCase{"resourceType", [](BlockerEntry& e, const std::string& v) { e.trigger.resourceType = Strings{v}; }, false},
        EscapeCase{"loadType", [](BlockerEntry& e, const std::string& v) { e.trigger.loadType = Strings{v}; }, false},
        EscapeCase{"loadContext", [](BlockerEntry& e, const std::string& v) { e.trigger.loadContext = Strings{v}; }, false},
        EscapeCase{"urlFilter", [](BlockerEntry& e, const std::string& v) { e.trigger.urlFilter = v; }, true},
        EscapeCase{"requestMethod", [](BlockerEntry& e, const std::string& v) { e.trigger.requestMethod = v; }, true},
        EscapeCase{"ifDomain", [](BlockerEntry& e, const std::string& v) { e.trigger.ifDomain = Strings{v}; }, true},
        EscapeCase{"unlessDomain", [](BlockerEntry& e, const std::string& v) { e.trigger.unlessDomain = Strings{v}; }, true},
        EscapeCase{"ifFrameUrl", [](BlockerEntry& e, const std::string& v) { e.trigger.ifFrameUrl = Strings{v}; }, true},
        EscapeCase{"unlessFrameUrl", [](BlockerEntry& e, const std::string& v) { e.trigger.unlessFrameUrl = Strings{v}; }, true},
        EscapeCase{"selector", [](BlockerEntry& e, const std::string& v) { e.action.selector = v; }, true}),
    [](const auto& info) { return info.param.name; });

TEST(BlockerEntryEncoder, EscapeTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\x01", 1), R"(\u0001)"},
        {std::string("\x00", 1), R"(\u0000)"},
        {"\x1f", R"(\u001F)"},
        {"\x0b", R"(\u000B)"},
        {"\x7f", "\x7f"},
        {R"(^wss?:\/\/)", R"(^wss?:\\/\\/)"},
        {"/", "/"},
        // The output is ASCII: WebKit reads a list with any other byte into wide strings.
        {"é", R"(\u00E9)"},
        {"An\u200Con \u5E83\u544A", R"(An\u200Con \u5E83\u544A)"},
        {"a\U0001F600b", R"(a\uD83D\uDE00b)"},
    };
    for (const auto& [raw, written] : cases) {
        BlockerEntry entry = block(raw);
        EXPECT_EQ(text(entry), R"({"trigger":{"url-filter":")" + written + R"("},"action":{"type":"block"}})")
            << "raw bytes: " << raw;
        // Whatever was escaped reads back as the original text.
        EXPECT_EQ(nlohmann::json::parse(text(entry))["trigger"]["url-filter"], raw);
    }
}

TEST(BlockerEntryEncoder, TrueCaseSensitivityAndMissingUrlFilter) {
    // The URL filter is never set, yet the member appears with an empty string, so each written
    // trigger has one.
    BlockerEntry entry;
    entry.action.type = "block";
    entry.trigger.caseSensitive = true;
    EXPECT_EQ(text(entry), R"({"trigger":{"url-filter":"","url-filter-is-case-sensitive":true},"action":{"type":"block"}})");
}

class BlockerEntryBudget : public ::testing::Test {
protected:
    std::vector<BlockerEntry> entries{block("a"), block("bbbbbbbbbb"), block("c"), block("dé")};
    // The exact size of the array of the first n entries: two brackets, the entries and a comma
    // before each but the first. For all four that is 2 + 239 + 3 = 244.
    std::int64_t lengthOf(std::size_t n) const {
        std::int64_t size = 2;
        for (std::size_t i = 0; i < n; ++i) size += static_cast<std::int64_t>(text(entries[i]).size()) + (i > 0);
        return size;
    }
};

TEST_F(BlockerEntryBudget, ExactFitWritesAllAndOneByteLessDropsTheLast) {
    const BlockerEntryEncoder encoder;
    const auto all = encoder.encode(entries);
    EXPECT_EQ(static_cast<std::int64_t>(all.json.size()), lengthOf(4));
    EXPECT_EQ(encoder.encode(entries, lengthOf(4)).count, 4);
    // With 243 bytes the fourth entry no longer fits, and the comma before it must go as well, or
    // the size would be 182 instead of 181.
    const auto fewer = encoder.encode(entries, lengthOf(4) - 1);
    EXPECT_EQ(fewer.count, 3);
    EXPECT_EQ(static_cast<std::int64_t>(fewer.json.size()), lengthOf(3));
    EXPECT_TRUE(nlohmann::json::accept(fewer.json));
}

TEST_F(BlockerEntryBudget, NonAsciiBytesCountAgainstTheBudget) {
    // "é" is two bytes: a budget counting characters would fit the last entry.
    EXPECT_EQ(BlockerEntryEncoder().encode(entries, lengthOf(4) - 1).count, 3);
}

TEST_F(BlockerEntryBudget, AShorterEntryAfterOneThatDoesNotFitIsNotWritten) {
    // Room for the first and the third entry, not for the second.
    const auto encoded = BlockerEntryEncoder().encode(entries, lengthOf(1) + 1 + static_cast<std::int64_t>(text(entries[2]).size()));
    // The budget is 58 + 1 + 56 = 115 bytes, and the second entry would need 124. Encoding stops
    // there instead of looking further, so the output is always the start of the list, in order.
    EXPECT_EQ(encoded.count, 1);
    EXPECT_EQ(encoded.json, "[" + text(entries[0]) + "]");
}

TEST_F(BlockerEntryBudget, TooSmallForTheFirstEntryAndEmptyLists) {
    const BlockerEntryEncoder encoder;
    // One byte short of the first entry with its brackets, 57 instead of 58.
    const auto none = encoder.encode(entries, lengthOf(1) - 1);
    EXPECT_EQ(none.json, "[]");
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(encoder.encode({}).json, "[]");
    // The empty array is written even when the budget is below its own two bytes, so the result is
    // valid JSON at any limit.
    EXPECT_EQ(encoder.encode({}, 0).json, "[]");
    EXPECT_EQ(encoder.encode({}, 0).count, 0);
}

TEST(BlockerEntryCoding, StructuredFormOmitsAbsentFieldsAndRoundTrips) {
    BlockerEntry entry = block(".*");
    entry.trigger.ifDomain = Strings{"*a.example"};
    entry.trigger.caseSensitive = false;
    // This conversion puts if-domain before url-filter, so its text must not be compared with the
    // encoder's output.
    const nlohmann::ordered_json json = entry;
    EXPECT_EQ(json.dump(), R"({"trigger":{"if-domain":["*a.example"],"url-filter":".*",)"
                           R"("url-filter-is-case-sensitive":false},"action":{"type":"block"}})");
    EXPECT_EQ(json.get<BlockerEntry>(), entry);

    // The description sorts its keys, which puts action before trigger, and indents by two spaces.
    EXPECT_EQ(entry.description(), "{\n  \"action\": {\n    \"type\": \"block\"\n  },\n  \"trigger\": {\n"
                                   "    \"if-domain\": [\n      \"*a.example\"\n    ],\n    \"url-filter\": \".*\",\n"
                                   "    \"url-filter-is-case-sensitive\": false\n  }\n}");
}

TEST(BlockerEntryCoding, DecodingNeedsTriggerActionAndType) {
    // A missing trigger, a missing action type and a filter of the wrong type each throw, so a
    // caller that decodes unknown JSON must expect the exception.
    EXPECT_THROW(nlohmann::ordered_json::parse(R"({"action":{"type":"block"}})").get<BlockerEntry>(),
                 nlohmann::json::exception);
    EXPECT_THROW(nlohmann::ordered_json::parse(R"({"trigger":{},"action":{}})").get<BlockerEntry>(),
                 nlohmann::json::exception);
    EXPECT_THROW(nlohmann::ordered_json::parse(R"({"trigger":{"url-filter":1},"action":{"type":"block"}})")
                     .get<BlockerEntry>(),
                 nlohmann::json::exception);
    // An absent URL filter stays unset after decoding and does not turn into an empty string.
    const auto minimal = nlohmann::ordered_json::parse(R"({"trigger":{},"action":{"type":"block"}})").get<BlockerEntry>();
    EXPECT_FALSE(minimal.trigger.urlFilter.has_value());
    EXPECT_FALSE(minimal.action.selector.has_value());
}

TEST(BlockerEntryCoding, DescriptionOfInvalidUtf8IsEmptyObject) {
    // The byte 0xff cannot occur in UTF-8, and nlohmann's dump throws on such text by default; the
    // description must return a placeholder and not throw.
    BlockerEntry entry = block("\xff");
    EXPECT_EQ(entry.description(), "{}");
}

}  // namespace
}  // namespace tessiva::converter
