/*
 * Checks the user-rules service with a fake supervisor and a fake import and export service, while
 * the path policy works on real directories. The supervisor records its calls, so a test compares
 * the number before and after a request to prove that a refusal wrote nothing. Its public fields
 * set the stored rules and the next error. The helpers update, import and exportTo send one
 * request through callOnce and return the reply. The limit tests sit on both sides of each bound:
 * the last accepted size and the first refused one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/services/testing/FakeFiltersSupervisor.h"
#include "app/services/testing/FakeImportExport.h"
#include "flm/client/UserRulesBound.h"
#include "app/services/testing/ReplyGuard.h"
#include "app/services/userrules/UserRulesLimits.h"
#include "app/services/userrules/UserRulesServiceImpl.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/RepeatedText.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

namespace fs = std::filesystem;
using testing::callOnce;


class UserRulesServiceTest : public ::testing::Test {
protected:
    UserRulesServiceTest() {
        fs::create_directories(root());
        fs::create_directories(outside());
        PathPolicy paths;
        // The policy points at the fixture's grant store, so a grant made inside a test is seen by
        // the service already built. The store is declared before service_ and therefore outlives
        // it.
        paths.grants = &grants_;
        // Only "home" is a root. "elsewhere" is its sibling, so a path there is outside unless it
        // is granted.
        paths.roots = {root().string()};
        // The rule limit is fixed at 150000, the number that the list sizes and messages below are
        // built around.
        service_ = std::make_unique<UserRulesServiceImpl>(UserRulesServiceDependencies{
            supervisor_, importExport_, [] { return 150000; }, paths, executor_.executor()});
    }

    fs::path root() const { return dir_.path() / "home"; }
    fs::path outside() const { return dir_.path() / "elsewhere"; }

    ui::OptionalError update(const ui::UserRules& rules) {
        return callOnce<ui::OptionalError>(executor_, [&](auto reply) { service_->updateUserRules(rules, reply); });
    }
    ui::UserRules import(const std::string& path) {
        ui::Path request;
        request.set_path(path);
        return callOnce<ui::UserRules>(executor_, [&](auto reply) { service_->importUserRules(request, reply); });
    }
    ui::OptionalError exportTo(const std::string& path) {
        ui::Path request;
        request.set_path(path);
        return callOnce<ui::OptionalError>(executor_, [&](auto reply) { service_->exportUserRules(request, reply); });
    }

    tessiva::testing::TempDir dir_;
    webui::PathGrantStore grants_;
    testing::TestExecutor executor_;
    std::shared_ptr<testing::FakeFiltersSupervisor> supervisor_ = std::make_shared<testing::FakeFiltersSupervisor>();
    std::shared_ptr<testing::FakeImportExport> importExport_ = std::make_shared<testing::FakeImportExport>();
    std::unique_ptr<UserRulesServiceImpl> service_;
};

struct LimitCase {
    const char* name;
    size_t count;       // rules of `piece` repeated `pieceTimes`
    std::string piece;
    size_t pieceTimes;
    std::string extra;  // one more rule when not empty
    std::string bound;  // the bound the refusal names; empty when accepted
};

TEST_F(UserRulesServiceTest, UpdateHonoursEveryLimitAndARejectedRequestChangesNothing) {
    const std::string e_acute = "\xC3\xA9";             // one code point, two bytes
    const std::string e_combining = "e\xCC\x81";        // two code points: two characters, one letter seen
    // Size refusals share one general reply, so the log is the only place where a test can see
    // which limit was hit.
    tessiva::testing::ScopedLogCapture logs{LogLevel::error};
    // The character cases count code points, not bytes or visible letters: 65536 two-byte letters
    // pass, and 32768 letters with a combining mark make 65536 characters and pass too. For the
    // byte total, 512 rules of 65536 bytes are exactly 33554432, so the one-byte extra rule goes
    // over.
    const std::vector<LimitCase> cases = {
        {"150000 rules", 150000, "a", 1, "", ""},
        {"150001 rules", 150001, "a", 1, "", "150001 user rules are more than the 150000 rules a content blocker can hold; nothing was changed"},
        {"65536 two-byte characters", 1, e_acute, 65536, "", ""},
        {"65537 two-byte characters", 1, e_acute, 65537, "", "user rule 1 of 1 has more than 65536 characters; nothing was changed"},
        {"32768 letters with a combining mark", 1, e_combining, 32768, "", ""},
        {"32769 letters with a combining mark", 1, e_combining, 32769, "",
         "user rule 1 of 1 has more than 65536 characters; nothing was changed"},
        {"32 MiB exactly", 512, "b", 65536, "", ""},
        {"32 MiB and one byte", 512, "b", 65536, "c", "the rules take more than 33554432 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The supervisor is shared by all the cases, so calls are counted from here rather than
        // from zero.
        auto before = supervisor_->calls().size();
        ui::UserRules request;
        request.set_enabled(false);
        const std::string text = tessiva::testing::repeated(c.piece, c.pieceTimes);
        for (size_t i = 0; i < c.count; ++i) request.add_rules()->set_rule(text);
        if (!c.extra.empty()) request.add_rules()->set_rule(c.extra);

        const auto reply = update(request);
        const auto calls = supervisor_->calls();
        if (c.bound.empty()) {
            EXPECT_FALSE(reply.haserror());
            // Two calls in order: the save, then the switch, which is off because the request says
            // enabled is false.
            ASSERT_EQ(calls.size(), before + 2);
            EXPECT_EQ(calls[before + 1], "setFilters 99999 off");
        } else {
            EXPECT_TRUE(reply.haserror());
            EXPECT_EQ(reply.message(), "User rules exceed the allowed limits");
            // No call at all, not even a read: a list within the rule count is refused before the
            // supervisor is asked. The 150001-rule case reads the stored list, and that must leave
            // no entry either.
            EXPECT_EQ(calls.size(), before);
            EXPECT_TRUE(logs.contains("updateUserRules rejected: payload exceeds validation caps: " + c.bound));
        }
    }
}

TEST_F(UserRulesServiceTest, ImportSavesUpTo32MiBAndRejectsOneByteMore) {
    const auto file = root() / "rules.txt";
    // The file's own content does not matter, because the fake returns importText; the path is
    // what the policy checks.
    tessiva::testing::writeFile(file, "x");
    for (bool over : {false, true}) {
        SCOPED_TRACE(over ? "over" : "exact");
        importExport_->importText = std::string(kMaxUserRulesBytes + (over ? 1 : 0), 'r');
        const auto before = supervisor_->calls().size();
        const auto reply = import(file.string());
        const auto calls = supervisor_->calls();
        if (over) {
            EXPECT_EQ(calls.size(), before);
            // An oversized file is refused before the state is read, so the reply is empty apart
            // from the failure, even though the round before saved a rule.
            EXPECT_EQ(reply.rules_size(), 0);
            EXPECT_FALSE(reply.enabled());
            EXPECT_EQ(reply.failure(), "The file is larger than the 32 MiB that user rules may take");
        } else {
            // The save must be the first call after the request and must carry the text at its
            // full length.
            EXPECT_EQ(calls.at(before), "saveUserRules text " + std::to_string(kMaxUserRulesBytes));
            EXPECT_EQ(reply.rules_size(), 1);
            EXPECT_TRUE(reply.enabled());
        }
    }
}

TEST_F(UserRulesServiceTest, FilePathsAreResolvedConfinedAndWrittenOnlyWhereGranted) {
    tessiva::testing::writeFile(root() / "rules.txt", "||ads.example^");
    tessiva::testing::writeFile(outside() / "secret.txt", "x");
    // The link lies inside the root but leads out of it, so a check of the path's spelling alone
    // would let it through.
    fs::create_directory_symlink(outside(), root() / "link");
    const auto granted = outside() / "picked.txt";
    // The grant is for this one file, which lies outside the root.
    grants_.grant(granted.string());
    importExport_->importText = "||ads.example^";

    // Reads: inside the root, never through a link out of it, never relative.
    EXPECT_EQ(import((root() / "rules.txt").string()).rules_size(), 1);
    EXPECT_EQ(import((root() / "link" / "secret.txt").string()).rules_size(), 0);
    EXPECT_EQ(import("rules.txt").rules_size(), 0);
    EXPECT_EQ(import("file://" + (root() / "rules.txt").string()).rules_size(), 0);

    // Writes: only to a path the user picked, and to its resolved form.
    EXPECT_EQ(exportTo((root() / "out.txt").string()).message(), "Invalid path");
    EXPECT_FALSE(exportTo(granted.string()).haserror());
    // rfind with position 0 tests for a prefix. The expected directory is in canonical form
    // because the temporary directory may itself be reached through a link, and the space after
    // the name rules out a longer file name.
    EXPECT_EQ(importExport_->calls.back().rfind("exportUserRules " + fs::canonical(outside()).string() + "/picked.txt ", 0),
              0u);
}

TEST_F(UserRulesServiceTest, EveryMethodAnswersOnceEvenWhenTheSupervisorThrows) {
    // The flag is set again for each request that should throw, and callOnce must still get a
    // reply. For a read, that reply has no rules.
    supervisor_->throwOnNextCall = true;
    auto state = callOnce<ui::UserRules>(executor_, [&](auto reply) { service_->getUserRules({}, reply); });
    EXPECT_EQ(state.rules_size(), 0);

    supervisor_->throwOnNextCall = true;
    ui::UserRules rules;
    rules.add_rules()->set_rule("||a^");
    EXPECT_TRUE(update(rules).haserror());

    // Here the supervisor returns false instead of throwing, which takes the other failure path in
    // addRule and gives the fixed message.
    supervisor_->addResult = false;
    ui::StringValue rule;
    rule.set_value("||b^");
    auto added = callOnce<ui::OptionalError>(executor_, [&](auto reply) { service_->addUserRule(rule, reply); });
    EXPECT_EQ(added.message(), "Failed to write user rules");

    importExport_->fail = true;
    // Granted so that the request gets past the path check and fails in the write itself.
    grants_.grant((root() / "out.txt").string());
    auto exported = exportTo((root() / "out.txt").string());
    EXPECT_TRUE(exported.haserror());
    EXPECT_NE(exported.message().find("Can't export user rules"), std::string::npos);
}

// A list past what a content blocker holds is refused below the editor: an added rule
// is answered with the reason, and a file imported leaves the list as it was.
TEST_F(UserRulesServiceTest, RulesPastWhatABlockerHoldsAreRefusedWithTheReason) {
    // The service catches flm::UserRulesRefused, and this error must be caught by that handler for
    // its text to reach the replies.
    const auto refusal = std::make_exception_ptr(flm::UserRulesOverBound(150001, 150000));
    supervisor_->userRules = {{"||a^", true}};
    supervisor_->nextError = refusal;
    ui::StringValue rule;
    rule.set_value("||b^");
    auto added = callOnce<ui::OptionalError>(executor_, [&](auto reply) { service_->addUserRule(rule, reply); });
    EXPECT_TRUE(added.haserror());
    EXPECT_EQ(added.message(), "150001 user rules are more than the 150000 rules a content blocker can hold; nothing was changed");

    // Set again because the add request used up the first one. It hits the save only, so the state
    // read that follows succeeds.
    supervisor_->nextError = refusal;
    tessiva::testing::writeFile(root() / "rules.txt", "x");
    importExport_->importText = "||c^";
    const auto imported = import((root() / "rules.txt").string());
    // The one rule is the old "||a^", not the "||c^" from the file: the reply carries the stored
    // list together with the failure.
    ASSERT_EQ(imported.rules_size(), 1);
    EXPECT_EQ(imported.rules(0).rule(), "||a^");
    EXPECT_EQ(imported.failure(), "150001 user rules are more than the 150000 rules a content blocker can hold; nothing was changed")
        << "the editor shows why";
}

// A rule no rule may be is no size limit: the editor is told which one and why.
TEST_F(UserRulesServiceTest, AMalformedRuleInTheEditorsListIsRefusedWithItsReason) {
    tessiva::testing::ScopedLogCapture logs{LogLevel::error};
    ui::UserRules request;
    request.add_rules()->set_rule("||a^");
    // The first rule is fine and the second holds an escape character, so the message must name
    // rule 2 of 2.
    request.add_rules()->set_rule("||b^\x1B[0m");
    const auto before = supervisor_->calls().size();
    const auto reply = update(request);
    EXPECT_TRUE(reply.haserror());
    EXPECT_EQ(reply.message(), "user rule 2 of 2 holds the control character U+001B; nothing was changed");
    EXPECT_EQ(supervisor_->calls().size(), before);
    // The logged text goes straight to the reason, without the words about validation caps that a
    // size refusal gets.
    EXPECT_TRUE(logs.contains("updateUserRules rejected: user rule 2 of 2 holds the control character U+001B"));
}

// A list stored before the bound existed is past it: the person may still delete or
// switch rules in the editor (the list shrinks or keeps its size), never grow it.
TEST_F(UserRulesServiceTest, AListFromBeforeTheBoundMayShrinkButNeverGrow) {
    // Two rules past the bound of 150000, which leaves room to test one fewer, the same number and
    // one more, all of them over it.
    const std::vector<flm::FilterRule> stored(150002, flm::FilterRule{"||a^", true});
    for (const auto& [count, accepted] : {std::pair{150001, true}, {150002, true}, {150003, false}}) {
        SCOPED_TRACE(count);
        // Restored on each round, because an accepted update replaces the list and the next case
        // would be compared with a shorter one.
        supervisor_->userRules = stored;
        ui::UserRules request;
        for (int i = 0; i < count; ++i) request.add_rules()->set_rule("||a^");
        EXPECT_EQ(update(request).haserror(), !accepted);
        // An accepted list is stored at its new size; after a refusal the old 150002 rules are
        // still there.
        EXPECT_EQ(supervisor_->userRules.size(), accepted ? size_t(count) : stored.size());
    }
}

TEST_F(UserRulesServiceTest, ARefusedImportSaysWhy) {
    tessiva::testing::writeFile(root() / "rules.txt", "x");
    struct Case {
        std::string path;
        bool readFails;
        std::string failure;
    };
    // The first path is relative and is refused before the file is read, so readFails plays no
    // part there. The second passes the path check and fails in the read.
    const Case cases[] = {
        {"rules.txt", false, "Invalid path"},
        {(root() / "rules.txt").string(), true, "Can't load data from " + (root() / "rules.txt").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        importExport_->fail = c.readFails;
        const auto reply = import(c.path);
        // Only the start is compared, since the read failure goes on with the text of the
        // underlying error.
        EXPECT_EQ(reply.failure().rfind(c.failure, 0), 0u) << reply.failure();
        EXPECT_EQ(reply.rules_size(), 0);
    }
}

TEST_F(UserRulesServiceTest, ResetClearsRulesAndKeepsTheSwitch) {
    supervisor_->userRules = {{"||a^", true}, {"||b^", false}};
    // Switched off beforehand, so the reply shows whether reset kept the switch or turned it back
    // on.
    supervisor_->userRulesEnabled = false;
    auto state = callOnce<ui::UserRules>(executor_, [&](auto reply) { service_->resetUserRules({}, reply); });
    EXPECT_EQ(state.rules_size(), 0);
    EXPECT_FALSE(state.enabled());
}

}  // namespace
}  // namespace tessiva::app::services
