#include <gtest/gtest.h>

#include "app/services/consent/ConsentServiceImpl.h"
#include "app/services/consent/TelemetryServiceImpl.h"
#include "app/services/testing/ReplyGuard.h"
#include "testsupport/RepeatedText.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

using testing::callOnce;

// Keeps each event in arrival order so tests can inspect it; with `fail` set it throws before
// recording anything.
class RecordingSender final : public TelemetrySender {
public:
    std::vector<telemetry::Event> events;
    bool fail = false;
    runtime::Task<void> sendEvent(telemetry::Event event) override {
        if (fail) throw std::runtime_error("offline");
        events.push_back(std::move(event));
        co_return;
    }
};

// Returns copies of whatever the test put in its two lists, so one fixture can run several cases
// in a row.
class FixedABTests final : public ABTestsStorage {
public:
    ABTestAssignments stored, overrides;
    runtime::Task<ABTestAssignments> allTests() override { co_return stored; }
    runtime::Task<ABTestAssignments> loadDevConfigOverrides() override { co_return overrides; }
};


class TelemetryServiceTest : public ::testing::Test {
protected:
    testing::TestExecutor executor_;
    std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
    std::shared_ptr<FixedABTests> tests_ = std::make_shared<FixedABTests>();
    // Declared last because its initializer uses the three members above; it is also destroyed
    // before them.
    TelemetryServiceImpl service_{tests_, sender_, executor_.executor()};

    void record(const ui::TelemetryEvent& event) {
        callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_.recordEvent(event, r); });
    }
};

TEST_F(TelemetryServiceTest, TextsAreCutTo512CharactersAndAbsentFieldsStayAbsent) {
    ui::TelemetryEvent view;
    // 2400 bytes go in and 2048 must come out. A cut by bytes at 512 would leave just 128
    // characters.
    view.mutable_page_view()->set_name(tessiva::testing::repeated("\xF0\x9F\x91\x8D", 600));  // 600 characters of 4 bytes
    record(view);
    ui::TelemetryEvent custom;
    custom.mutable_custom_event()->set_name("settings");
    // Each character is a letter plus a combining accent, 3 bytes and two code points. 513 of them
    // exceed the limit by one, so counting code points would cut at 256.
    custom.mutable_custom_event()->set_ref_name(tessiva::testing::repeated("e\xCC\x81", 513));
    // Set but empty, while the action name is not set at all: the two must come out differently.
    custom.mutable_custom_event()->set_label_name("");
    record(custom);

    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(sender_->events.size(), 2u);
    const auto& pageview = std::get<telemetry::Pageview>(sender_->events[0]);
    EXPECT_EQ(pageview.name, tessiva::testing::repeated("\xF0\x9F\x91\x8D", 512));
    EXPECT_FALSE(pageview.refName.has_value());
    const auto& event = std::get<telemetry::CustomEvent>(sender_->events[1]);
    EXPECT_EQ(event.refName, tessiva::testing::repeated("e\xCC\x81", 512));
    EXPECT_FALSE(event.action.has_value());
    EXPECT_EQ(event.label, std::optional<std::string>(""));
}

// The request must still be answered although no kind is set, or the page would wait.
TEST_F(TelemetryServiceTest, EventWithoutKindIsAnsweredAndNothingIsSent) {
    record(ui::TelemetryEvent{});
    EXPECT_TRUE(sender_->events.empty());
}

// There is no expectation in the body: the check on the reply lies in callOnce.
TEST_F(TelemetryServiceTest, AnswersOnceWhenSendingThrows) {
    sender_->fail = true;
    ui::TelemetryEvent view;
    view.mutable_page_view()->set_name("tray");
    record(view);
}

TEST_F(TelemetryServiceTest, OverridesReplaceOrAddOptions) {
    struct Case {
        ABTestAssignments stored, overrides;
        std::vector<ui::ABTestOption> options;
    };
    // In turn: nothing stored, an override replacing the stored option, and an override for a new
    // name appended after the stored one. notInTest is reported as unknown.
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{{"exp1", ABTestOption::optA}}, {{"exp1", ABTestOption::optB}}, {ui::ABTestOption_option_b}},
        {{{"exp1", ABTestOption::notInTest}},
         {{"exp2", ABTestOption::optA}},
         {ui::ABTestOption_unknown, ui::ABTestOption_option_a}},
    };
    for (const auto& c : cases) {
        tests_->stored = c.stored;
        tests_->overrides = c.overrides;
        auto active = callOnce<ui::ActiveABTests>(executor_, [&](auto r) { service_.getActiveABTests({}, r); });
        std::vector<ui::ABTestOption> options;
        for (const auto& t : active.active_tests()) {
            EXPECT_EQ(t.name(), ui::ActiveABTest_unknown);
            options.push_back(t.option());
        }
        EXPECT_EQ(options, c.options);
    }
}

TEST(ConsentServiceTest, StoresTelemetryAnswerAndConsentList) {
    tessiva::testing::TempDir dir;
    // The settings live under the temporary folder, so the test does not touch the user's own.
    auto settings = std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("consent.test", dir.path()));
    ConsentServiceImpl service(settings);
    testing::TestExecutor executor;
    ui::BoolValue allow;
    allow.set_value(true);
    callOnce<ui::EmptyValue>(executor, [&](auto r) { service.updateAllowTelemetry(allow, r); });
    EXPECT_TRUE(settings->allowTelemetry());

    ui::UserConsent consent;
    consent.add_filters_ids(2);
    consent.add_filters_ids(10);
    callOnce<ui::EmptyValue>(executor, [&](auto r) { service.updateConsent(consent, r); });
    EXPECT_EQ(settings->userConsent(), (std::vector<int64_t>{2, 10}));
    // A second, empty consent must replace the first list, not add to it.
    callOnce<ui::EmptyValue>(executor, [&](auto r) { service.updateConsent(ui::UserConsent{}, r); });
    EXPECT_TRUE(settings->userConsent().empty());
}

}  // namespace
}  // namespace tessiva::app::services
