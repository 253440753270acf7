/*
 * Pins down how messages are decoded, encoded, compared, hashed and described. decodeInto and
 * encodeInto return an error on failure and nothing on success, so EXPECT_FALSE around them means
 * that the call worked. Several tests use hand-written wire bytes to reach cases that the setters
 * cannot produce.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "app/webui/rpc/MessageCodec.h"
#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::webui {
namespace {

// A BoolValue whose unknown field 5 holds `groups` nested groups: the request plus
// `groups` levels of nesting.
std::string nestedGroups(int groups) {
    // 08 01 sets field 1 to true. 2B is 5 × 8 + 3, the start of a group in field 5, and 2C is its
    // end.
    std::string bytes = "\x08\x01";
    bytes += std::string(static_cast<size_t>(groups), '\x2B');
    bytes += std::string(static_cast<size_t>(groups), '\x2C');
    return bytes;
}

// The message itself counts as one level, so 99 groups make 100 and 100 groups make 101.
TEST(Codec, NestingOfOneHundredLevelsDecodesAndOneMoreFails) {
    ui::BoolValue ok;
    EXPECT_FALSE(decodeInto(ok, nestedGroups(99)));
    EXPECT_TRUE(ok.value());
    ui::BoolValue deep;
    EXPECT_TRUE(decodeInto(deep, nestedGroups(100)));
    // The value stands before the groups in the bytes, so it had to be cleared again when the
    // decode failed.
    EXPECT_FALSE(deep.value()) << "a failed decode leaves no result";
}

TEST(Codec, ComponentOrderMattersAndMapOrderDoesNot) {
    ui::AppInfo ab, ba;
    ab.add_dependencies()->set_name("a");
    ab.add_dependencies()->set_name("b");
    ba.add_dependencies()->set_name("b");
    ba.add_dependencies()->set_name("a");
    EXPECT_FALSE(ab == ba);

    ui::FiltersIndex first, second;
    // The same keys go in forwards and then backwards; equality and hash must not depend on that.
    for (int key : {1, 2, 3, 40, 500}) (*first.mutable_filtersbygroups())[key].add_ids(key);
    for (int key : {500, 40, 3, 2, 1}) (*second.mutable_filtersbygroups())[key].add_ids(key);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(messageHash(first), messageHash(second));
    std::unordered_set<ui::FiltersIndex, MessageHasher> set{first};
    EXPECT_TRUE(set.contains(second));
}

// 08 05 carries field 1 as a number where the path is text. The field is kept as unknown, makes
// the message unequal to an empty one, and is written out again unchanged.
TEST(Codec, FieldOfAnotherWireTypeStaysUnknownAndCounts) {
    ui::Path path;
    ASSERT_FALSE(decodeInto(path, std::string("\x08\x05", 2)));
    EXPECT_EQ(path.path(), "");
    EXPECT_FALSE(path == ui::Path());
    std::string again;
    ASSERT_FALSE(encodeInto(path, again));
    EXPECT_EQ(again, std::string("\x08\x05", 2));
}

TEST(Codec, PresentEmptyOptionalDiffersFromAbsent) {
    ui::OptionalStringValue absent, empty;
    empty.set_value("");
    EXPECT_FALSE(absent == empty);
    ui::OptionalError failureReply;  // what empty reply bytes decode to
    ASSERT_FALSE(decodeInto(failureReply, ""));
    EXPECT_FALSE(failureReply.has_message());
}

TEST(Codec, EncodingRefusesTextThatIsNotUtf8) {
    ui::FiltersStatus status;
    status.add_status()->set_version("\xff");
    std::string out;
    auto error = encodeInto(status, out);
    ASSERT_TRUE(error);
    // The error names the nested message and its field, not the outer FiltersStatus.
    EXPECT_NE(error->find("tessiva.ui.FilterUpdateStatus.version"), std::string::npos) << *error;
}

// The rule's text must not turn up in the description.
TEST(Codec, DebugDescriptionIsTheTypeNameOnly) {
    ui::UserRules rules;
    rules.add_rules()->set_rule("||secret.example^");
    EXPECT_EQ(debugDescription(rules), "tessiva.ui.UserRules");
}

TEST(Codec, FieldNamesComeFromTheSchema) {
    const std::vector<FieldName> expected{{1, "version", "version"},
                                          {2, "channel", "channel"},
                                          {3, "dependencies", "dependencies"},
                                          {4, "update_available", "updateAvailable"}};
    EXPECT_EQ(fieldNames(*ui::AppInfo::descriptor()), expected);
    const auto settings = fieldNames(*ui::Settings::descriptor());
    EXPECT_EQ(settings[5], (FieldName{6, "quitReaction", "quitReaction"}));
    // The second name drops the underscores and capitalises the letter after one; the digits stay
    // as they are.
    EXPECT_EQ(settings[16], (FieldName{17, "non_501_user", "non501User"}));
}

TEST(Codec, OpenEnumerationsListTheirNamedValuesInOrder) {
    const auto* channel = ui::Channel_descriptor();
    ASSERT_EQ(channel->value_count(), 5);
    EXPECT_EQ(channel->value(0)->name(), "Channel_unknown");
    EXPECT_EQ(channel->value(4)->name(), "Channel_app_store");
    ui::AppInfo info;
    // 10 is field 2 as a number, so the channel arrives as 7 and must keep that value.
    ASSERT_FALSE(decodeInto(info, std::string("\x10\x07", 2)));
    EXPECT_EQ(static_cast<int>(info.channel()), 7);
}

}  // namespace
}  // namespace tessiva::webui
