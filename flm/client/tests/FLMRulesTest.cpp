/*
 * Checks what the client sends when it edits filter rules, by scripting the framework's answers
 * and decoding the requests it records. A test sets up the reads with respond or fail, calls
 * flm(), and compares the last save request with a complete expected list. Scripted answers do not
 * follow the saves, so a second edit in a test starts from the same stored state as the first.
 * Only the threaded test at the end uses handlers that keep what was saved.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "flm/client/RuleLines.h"
#include "flm/client/UserRulesBound.h"
#include "flm/client/tests/ServiceFixture.h"

namespace tessiva::flm {
namespace {

using namespace testing;
using M = MethodId;

class Rules : public ServiceTest {
protected:
    // Scripts one stored record under the user rules id, with both lists as text cut at line
    // breaks. It answers later reads too, whatever was saved in between.
    void userRules(const std::string& rules, const std::string& disabled) {
        pb::GetFilterRulesAsStringsResponse r;
        auto* record = r.add_rules_list();
        record->set_filter_id(ScriptedFramework::kUserRulesId);
        record->set_rules(rules);
        record->set_disabled_rules(disabled);
        framework->respond(M::getFilterRulesAsStrings, r);
    }
    // Decodes the most recent save, so a test calls this only after an edit that was expected to
    // write.
    static pb::FilterListRules saved() {
        return ScriptedFramework::lastRequest<pb::SaveCustomFilterRulesRequest>(M::saveCustomFilterRules).rules();
    }
    static std::vector<std::string> list(const google::protobuf::RepeatedPtrField<std::string>& field) {
        return std::vector<std::string>(field.begin(), field.end());
    }
    // Drops order and duplicates, so a test that cares about repeats has to check the field's size
    // as well.
    static std::set<std::string> set(const google::protobuf::RepeatedPtrField<std::string>& field) {
        return std::set<std::string>(field.begin(), field.end());
    }
};

TEST_F(Rules, DisablingTheSameRuleTwiceKeepsItOnce) {
    pb::GetDisabledRulesResponse r;
    // The CRLF has to be treated as one line break: a leftover "\r" would make "x\r" a different
    // rule from the x enabled further down.
    r.add_rules_raw()->set_text("x\r\ny");
    framework->respond(M::getDisabledRules, r);
    EXPECT_TRUE(flm().setRules({"y", "z", "z"}, 4, false));
    const auto request = ScriptedFramework::lastRequest<pb::SaveDisabledRulesRequest>(M::saveDisabledRules);
    EXPECT_EQ(request.filter_id(), 4);
    EXPECT_EQ(set(request.disabled_rules()), (std::set<std::string>{"x", "y", "z"}));
    // The set comparison above would hide a second y or z; the size shows that y, already
    // disabled, and the repeated z are each sent once.
    EXPECT_EQ(request.disabled_rules_size(), 3);
    // The read still answers x and y, because the earlier write went to a script and not to a
    // store. Enabling x therefore leaves y alone, without z.
    EXPECT_TRUE(flm().setRules({"x"}, 4, true));
    EXPECT_EQ(set(ScriptedFramework::lastRequest<pb::SaveDisabledRulesRequest>(M::saveDisabledRules).disabled_rules()),
              (std::set<std::string>{"y"}));
}

TEST_F(Rules, NoDisabledRecordStartsFromNoneAndStillSends) {
    EXPECT_TRUE(flm().setRules({"||a^"}, 4, false));
    const auto request = ScriptedFramework::lastRequest<pb::SaveDisabledRulesRequest>(M::saveDisabledRules);
    EXPECT_EQ(list(request.disabled_rules()), std::vector<std::string>{"||a^"});
}

TEST_F(Rules, AFailedSendIsNeverSuccess) {
    // The read works here and only the write fails, so the call gets as far as sending its request
    // and must still return false.
    framework->fail(M::saveDisabledRules);
    EXPECT_FALSE(flm().setRules({"||a^"}, 4, false));
    framework->fail(M::getDisabledRules);
    EXPECT_FALSE(flm().setRules({"||a^"}, 4, false));
    // The one recorded save is the failed attempt of the first call. The second call stops at its
    // read, since a list built without the stored entries would wipe them when saved.
    EXPECT_EQ(ScriptedFramework::callsTo(M::saveDisabledRules).size(), 1u) << "nothing written when the read fails";
}

// rules and disabled are the stored texts before the call, rule and toBeginning its arguments.
// savedRules is compared in order, savedDisabled without order.
struct AddCase {
    std::string name;
    std::string rules;
    std::string disabled;
    std::string rule;
    bool toBeginning;
    std::vector<std::string> savedRules;
    std::set<std::string> savedDisabled;
};

class AddUserRule : public Rules, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddUserRule, SavesTheWholeList) {
    userRules(GetParam().rules, GetParam().disabled);
    EXPECT_TRUE(flm().addUserRule(GetParam().rule, GetParam().toBeginning));
    const auto record = saved();
    EXPECT_EQ(record.filter_id(), ScriptedFramework::kUserRulesId);
    EXPECT_EQ(list(record.rules()), GetParam().savedRules);
    EXPECT_EQ(set(record.disabled_rules()), GetParam().savedDisabled);
    // The request carries the rules themselves and leaves the separate count at its default of
    // zero.
    EXPECT_EQ(record.rules_count(), 0);
}

// A rule already in the list is not moved or repeated: adding b to "a\nb" with toBeginning set
// still saves a, b and only takes b off the disabled list. The closing line break in "a\r\nb\r\n"
// adds no empty rule, so c becomes the third entry and not the fourth.
INSTANTIATE_TEST_SUITE_P(
    All, AddUserRule,
    ::testing::Values(AddCase{"NewAtTheEnd", "a\nb", "b", "c", false, {"a", "b", "c"}, {"b"}},
                      AddCase{"NewAtTheBeginning", "a\nb", "", "c", true, {"c", "a", "b"}, {}},
                      AddCase{"ExistingDisabledIsEnabled", "a\nb", "b", "b", true, {"a", "b"}, {}},
                      AddCase{"CrLfListKeepsItsLines", "a\r\nb\r\n", "", "c", false, {"a", "b", "c"}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Rules, AnAdditionPastTheBoundIsRefusedAndNothingIsWritten) {
    // With two rules stored and a bound of two, one new rule would make three, which is the count
    // the message must name.
    maxUserRules = 2;
    userRules("a\nb", "b");
    try {
        flm().addUserRule("c", false);
        ADD_FAILURE() << "added";
    } catch (const UserRulesOverBound& e) {
        EXPECT_STREQ(e.what(), "3 user rules are more than the 2 rules a content blocker can hold; nothing was changed");
    }
    EXPECT_TRUE(ScriptedFramework::callsTo(M::saveCustomFilterRules).empty());
    // Enabling b keeps the list at two rules, which is at the bound and not past it, so the same
    // full list accepts this call.
    EXPECT_TRUE(flm().addUserRule("b", false)) << "a rule already in the list is only enabled";
}

// The one bound every path checks: past it only a list stored longer may be replaced,
// and only by one no longer; the stored length is read only for a list past the bound.
TEST(UserRulesBoundTest, AListPastTheBoundMayShrinkNeverGrow) {
    struct Case {
        const char* name;
        std::size_t count;
        std::optional<std::size_t> stored;  // none: a list from elsewhere
        bool refused;
    };
    // With a bound of 5, a list of 6 replacing 5 grows and is refused, while 6 replacing 6 or 9
    // passes. Being long already is no licence to grow: 10 replacing 9 is refused.
    const Case cases[] = {
        {"at the bound", 5, std::nullopt, false},
        {"past the bound", 6, std::nullopt, true},
        {"past it, stored shorter", 6, 5, true},
        {"past it, stored as long", 6, 6, false},
        {"past it, stored longer", 6, 9, false},
        {"growing a long stored list", 10, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // Stays an empty function when the case has no stored length, which is how a list from
        // elsewhere is passed in. The check must test it before calling it.
        std::function<std::size_t()> stored;
        if (c.stored) stored = [&] { ++asked; return *c.stored; };
        const auto refusal = userRulesBoundRefusal(c.count, 5, stored);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal)
            EXPECT_EQ(*refusal, std::to_string(c.count) +
                                    " user rules are more than the 5 rules a content blocker can hold; nothing was changed");
        // Reads as (count > 5 and a stored length exists) ? 1 : 0. It has to stand before the
        // throwing check below, which gets the same counting function and could raise the number
        // again.
        EXPECT_EQ(asked, c.count > 5 && c.stored ? 1 : 0);
        if (c.refused) EXPECT_THROW(requireUserRulesWithinBound(c.count, 5, stored), UserRulesOverBound);
    }
}

// fault is the tail of a sentence, without a subject, because each path puts its own wording in
// front of it.
struct RuleFaultCase {
    const char* name;
    std::string rule;
    std::string fault;  // empty: a rule that may be stored
};

std::vector<RuleFaultCase> ruleFaultCases() {
    std::string longest;
    // Each character takes two bytes in UTF-8, so this rule is at the limit in characters but
    // twice over it in bytes. It would be refused if bytes were counted.
    for (std::size_t i = 0; i < kMaxUserRuleCharacters; ++i) longest += "\xC3\xA9";  // one character each
    // What reads as one letter or symbol may be many characters: each is counted.
    std::string marks = "e", flags;
    // The letter e plus 65536 marks makes 65537 characters, one too many, though it is displayed
    // as a single letter.
    for (std::size_t i = 0; i < kMaxUserRuleCharacters; ++i) marks += "\xCC\x81";
    // A flag is two characters, so 32768 flags would fit exactly. The <= runs the loop once more,
    // giving 32769 flags or 65538 characters.
    for (std::size_t i = 0; i <= kMaxUserRuleCharacters / 2; ++i) flags += "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";
    // The strings with a NUL are built with an explicit length, since construction from a plain
    // literal would stop at the NUL and lose the fault. The "\xC2\x9B" literal is split from "31m"
    // because a hex escape takes in every hex digit that follows it.
    return {
        {"a plain rule", "||ads.example^$third-party", ""},
        {"a tab inside", "example.org##.ad\t.x", ""},
        {"the empty line a list keeps", "", ""},
        {"the longest rule", longest, ""},
        {"one character more", longest + "e", "has more than 65536 characters"},
        {"a letter and 65536 combining marks", marks, "has more than 65536 characters"},
        {"32769 flags", flags, "has more than 65536 characters"},
        {"a 1 MiB host", "||" + std::string(1 << 20, 'a') + ".example^", "has more than 65536 characters"},
        {"a NUL byte", std::string(1, '\0'), "holds a NUL byte"},
        {"a NUL inside", std::string("||a\0b^", 6), "holds a NUL byte"},
        {"spaces", "   ", "is only blanks"},
        {"tabs and spaces", " \t ", "is only blanks"},
        {"a line feed", "||a^\n||b^", "holds a line break, and a rule is one line"},
        {"a carriage return", "||a^\r", "holds a line break, and a rule is one line"},
        {"a line separator", "||a^\xE2\x80\xA8||b^", "holds a line break, and a rule is one line"},
        {"a terminal escape", "||a^\x1B[2J", "holds the control character U+001B"},
        {"an 8-bit escape", "||a^\xC2\x9B" "31m", "holds the control character U+009B"},
        {"a bell", "||a^\x07", "holds the control character U+0007"},
        {"DEL", "||a^\x7F", "holds the control character U+007F"},
    };
}

// The one check of a single rule, and every way the client stores user rules refusing
// it whole, with the reason, before anything is written.
TEST_F(Rules, ARuleThatCannotBeOneIsRefusedWithTheReasonOnEveryPath) {
    for (const auto& c : ruleFaultCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(userRuleFault(c.rule).value_or(""), c.fault);
        if (c.fault.empty() || c.rule.empty()) continue;
        // Taken anew for each case, so the comparison at the end of the loop body covers all paths
        // tried with this rule.
        const auto writes = ScriptedFramework::callsTo(M::saveCustomFilterRules).size();
        userRules("a\nb", "");
        // In the list path the bad rule is passed as disabled, which must not spare it from the
        // check. The lambdas hold c by reference and are used only within this round of the loop.
        const std::vector<std::pair<const char*, std::function<void()>>> paths = {
            {"addition", [&] { flm().addUserRule(c.rule, true); }},
            {"list", [&] { flm().saveUserRules(std::vector<FilterRule>{{"a", true}, {c.rule, false}}); }},
        };
        for (const auto& [path, store] : paths) {
            SCOPED_TRACE(path);
            try {
                store();
                // Reached only if the call returned without throwing. It records the failure and
                // lets the remaining paths and cases run.
                ADD_FAILURE() << "stored";
            } catch (const UserRulesRefused& e) {
                // An addition concerns one rule and needs no position. A list names the place
                // counted from one: the bad rule follows "a", hence 2 of 2.
                EXPECT_EQ(std::string(e.what()), std::string(path) == std::string("addition")
                                                     ? "the user rule " + c.fault + "; nothing was changed"
                                                     : "user rule 2 of 2 " + c.fault + "; nothing was changed");
            }
        }
        if (c.fault.find("line break") == std::string::npos) {
            // A text is cut into lines first: a line break only separates rules there.
            EXPECT_THROW(flm().saveUserRules("a\n" + c.rule + "\nb"), UserRulesRefused);
        }
        EXPECT_EQ(ScriptedFramework::callsTo(M::saveCustomFilterRules).size(), writes);
    }
}

TEST_F(Rules, NoUserRulesRecordIsLoggedAndFalse) {
    tessiva::testing::ScopedLogCapture logs;
    // No answer is scripted, so the read finds no record. Both edits then return false instead of
    // treating it as an empty list and saving over it.
    EXPECT_FALSE(flm().addUserRule("a", false));
    EXPECT_FALSE(flm().removeUserRules(UserRulesRemoveOption::ruleTexts({"a"})));
    EXPECT_TRUE(logs.contains("bkflm_standard.db: No rules for 10 found"));
    EXPECT_TRUE(ScriptedFramework::callsTo(M::saveCustomFilterRules).empty());
}

struct RemoveCase {
    std::string name;
    UserRulesRemoveOption option;
    std::vector<std::string> savedRules;
    std::set<std::string> savedDisabled;
};

class RemoveUserRules : public Rules, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveUserRules, RemovesFromBothLists) {
    // b is stored twice, ab contains it, and zz and stale are disabled entries with no rule behind
    // them. The cases can so tell exact from partial matches and the rule list from the disabled
    // list.
    userRules("a\nb\nab\nb\nc", "b\nzz\nstale");
    EXPECT_TRUE(flm().removeUserRules(GetParam().option));
    EXPECT_EQ(list(saved().rules()), GetParam().savedRules);
    EXPECT_EQ(set(saved().disabled_rules()), GetParam().savedDisabled);
}

// Texts match whole rules and apply to both lists: "b" removes both copies but not ab, and "zz" is
// dropped from the disabled list though no rule has that text. A predicate is applied to the rules
// only, and a disabled entry goes when its rule was removed, so stale stays even where the
// predicate accepts it.
INSTANTIATE_TEST_SUITE_P(
    All, RemoveUserRules,
    ::testing::Values(
        RemoveCase{"DisabledRuleLeavesBoth", UserRulesRemoveOption::ruleTexts({"b"}), {"a", "ab", "c"}, {"zz", "stale"}},
        RemoveCase{"TextThatIsNoRuleStillLeavesDisabled", UserRulesRemoveOption::ruleTexts({"zz"}),
                   {"a", "b", "ab", "b", "c"}, {"b", "stale"}},
        RemoveCase{"MatchingRemovesDuplicatesKeepsOrder",
                   UserRulesRemoveOption::matching([](const std::string& r) { return r.find('b') != std::string::npos; }),
                   {"a", "c"}, {"zz", "stale"}},
        RemoveCase{"MatchingLeavesStaleDisabledEntries",
                   UserRulesRemoveOption::matching([](const std::string& r) { return r == "stale" || r == "a"; }),
                   {"b", "ab", "b", "c"}, {"b", "zz", "stale"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Rules, SavingTextKeepsEmptyLinesAndEnablesAll) {
    // The empty line in the middle is kept as a rule, while the final line break only ends b.
    // Plain text has no enabled flag, so nothing is sent as disabled.
    flm().saveUserRules(std::string("a\n\nb\n"));
    EXPECT_EQ(list(saved().rules()), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(saved().disabled_rules_size(), 0);
}

TEST_F(Rules, SavingAListDisablesByText) {
    // The disabled list holds texts and not positions, so one disabled copy of a disables the
    // enabled copy too. The two disabled entries for b are sent as one.
    flm().saveUserRules(std::vector<FilterRule>{{"a", true}, {"b", false}, {"a", false}, {"b", false}});
    EXPECT_EQ(list(saved().rules()), (std::vector<std::string>{"a", "b", "a", "b"}));
    EXPECT_EQ(set(saved().disabled_rules()), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(saved().disabled_rules_size(), 2);
    flm().removeUserRules();
    EXPECT_EQ(saved().rules_size() + saved().disabled_rules_size(), 0);
    // Clearing sends a rules record that is present but empty, not a request without one.
    EXPECT_TRUE(ScriptedFramework::lastRequest<pb::SaveCustomFilterRulesRequest>(M::saveCustomFilterRules).has_rules());
}

TEST_F(Rules, ReadingUserRules) {
    pb::GetFullFilterListByIdResponse full;
    full.mutable_filter_list()->mutable_rules()->add_rules("a");
    full.mutable_filter_list()->mutable_rules()->add_rules("b");
    full.mutable_filter_list()->mutable_rules()->add_disabled_rules("b");
    framework->respond(M::getFullFilterListById, full);
    EXPECT_EQ(flm().getUserRules(), (std::vector<FilterRule>{{"a", true}, {"b", false}}));
    // The lookup by text reads the string form and not the full list scripted above, which has
    // only one a, enabled. Both copies come back disabled since the disabled entry applies by
    // text.
    userRules("a\nb\na", "a");
    EXPECT_EQ(flm().getUserRules("a"), (std::vector<FilterRule>{{"a", false}, {"a", false}}));

    tessiva::testing::ScopedLogCapture logs;
    // A response without a filter list is logged and gives an empty result, with no exception.
    framework->respond(M::getFullFilterListById, pb::GetFullFilterListByIdResponse());
    EXPECT_TRUE(flm().getUserRules().empty());
    EXPECT_TRUE(logs.contains("getFullFilterListById (10) -> nil"));
}

TEST_F(Rules, ConcurrentEditsDoNotLoseEachOther) {
    // A framework that keeps the user rules, answering reads and writes as they come.
    std::mutex mutex;
    std::vector<std::string> stored;
    framework->on(M::getFilterRulesAsStrings, [&](const std::string&) {
        // The lock covers a single read or write, not the pair. Keeping another thread's edit out
        // between the two is left to the client, which is what the test measures.
        std::lock_guard lock(mutex);
        pb::GetFilterRulesAsStringsResponse r;
        std::string text;
        for (auto& rule : stored) text += rule + "\n";
        r.add_rules_list()->set_rules(text);
        return ok(r);
    });
    framework->on(M::saveCustomFilterRules, [&](const std::string& request) {
        // auto makes a copy here; a reference would dangle as soon as the decoded request is
        // destroyed at the end of the statement.
        auto rules = decode<pb::SaveCustomFilterRulesRequest>(request)->rules().rules();
        // Invites another thread to run between this client's read and its write taking effect, so
        // that a lost edit is more likely to show.
        std::this_thread::yield();
        std::lock_guard lock(mutex);
        stored.assign(rules.begin(), rules.end());
        return fake::Answer{};
    });
    flm().getAllFilters();  // create the framework before the threads race
    constexpr int kThreads = 6;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other locals are
        // captured by reference, so they must outlive the threads, which the joins below ensure.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // True for i = 2, 5 and 8, so each thread mixes three edits of another filter's
                // disabled rules into its seven additions.
                if (i % 3 == 2) {
                    flm().setRules({"x"}, 3, (i % 2) == 0);
                } else {
                    flm().addUserRule(fmt::format("rule-{}-{}", t, i), false);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(mutex);
    // Every added text is unique, so none merges with another: 6 * (10 - 10 / 3) = 6 * 7 = 42
    // rules must remain.
    EXPECT_EQ(stored.size(), static_cast<size_t>(kThreads * (kEach - kEach / 3)));
}

}  // namespace
}  // namespace tessiva::flm
