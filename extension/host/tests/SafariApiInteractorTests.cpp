/*
 * Checks the layer that turns the client's reply callbacks into tasks one can await. A scripted
 * client stands behind the interactor: a test sets the value flag and the error, runs an operation
 * to its end, and then looks at the result, the thrown error or the recorded calls. Both share one
 * client object, so a change to the script holds from the next call on. The tests fix three rules:
 * a missing value without an error is a failure, an error wins over a value, and arguments and
 * answers arrive unchanged.
 */
#include <gtest/gtest.h>

#include <thread>

#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "extension/host/SafariApiInteractorImpl.h"

namespace tessiva::extension {
namespace {

// Answers every call from another thread with what the test scripted: a value (or
// none), an error (or none), as the connection's queue would.
class ScriptedClient final : public ExtensionSafariApiClientManager {
public:
    // Affects only the replies with an optional value. Flags, numbers and replies without a value
    // ignore it.
    bool hasValue = true;
    // Null means no error. It is sent beside the value and not in its place, so a reply can carry
    // both, or neither when hasValue is false.
    std::exception_ptr error;
    // An entry is added before the answering thread starts, so a test may read the list once the
    // awaited reply has arrived.
    std::vector<std::string> calls;

    void appStateAfter(double after, Reply<std::optional<app::EBAAppState>> reply) override {
        // std::to_string writes six decimals, so 12 is recorded as "appStateAfter 12.000000".
        record("appStateAfter " + std::to_string(after));
        answer(std::move(reply), hasValue ? std::optional(app::EBAAppState()) : std::nullopt);
    }
    void appState(Reply<std::optional<app::EBAAppState>> reply) override {
        record("appState");
        answer(std::move(reply), hasValue ? std::optional(app::EBAAppState()) : std::nullopt);
    }
    void getCurrentFilteringState(std::string url, Reply<std::optional<app::EBACurrentFilteringState>> reply) override {
        record("getCurrentFilteringState " + url);
        app::EBACurrentFilteringState state;
        // The test reads this flag back to see that the scripted state came through.
        state.isFilteringEnabled = true;
        answer(std::move(reply), hasValue ? std::optional(state) : std::nullopt);
    }
    void getExtraState(std::string url, Reply<bool> reply) override {
        record("getExtraState " + url);
        answer(std::move(reply), false);
    }
    // This call leaves no entry in calls, and neither do isOnboardingCompleted, openSafariSettings
    // and notifyWindowOpened.
    void popupPresentationState(Reply<bool> reply) override { answer(std::move(reply), true); }
    void isOnboardingCompleted(Reply<bool> reply) override { answer(std::move(reply), false); }
    void setProtectionStatus(bool enabled, Reply<double> reply) override {
        record(std::string("setProtectionStatus ") + (enabled ? "on" : "off"));
        // The fraction is one eighth, which a double holds exactly, so the test can compare with
        // plain equality.
        answer(std::move(reply), 1765700000.125);
    }
    void setFilteringStatus(std::string url, bool isEnabled, Reply<double> reply) override {
        record("setFilteringStatus " + url + (isEnabled ? " on" : " off"));
        answer(std::move(reply), 2.5);
    }
    void addRule(std::string rule, std::string pageUrl, Reply<> reply) override {
        record("addRule " + rule + " on " + pageUrl);
        answer(std::move(reply));
    }
    void reportSite(std::string url, Reply<std::optional<std::string>> reply) override {
        record("reportSite " + url);
        answer(std::move(reply), hasValue ? std::optional<std::string>("https://report.example/") : std::nullopt);
    }
    void openSafariSettings(Reply<> reply) override { answer(std::move(reply)); }
    void telemetryPageViewEvent(std::string screenName, Reply<> reply) override {
        record("pageView " + screenName);
        answer(std::move(reply));
    }
    void telemetryActionEvent(std::string screenName, std::string action, Reply<> reply) override {
        // Both arguments are strings, so the compiler would not notice a swap. The labels make one
        // visible in the recorded text.
        record("action screen=" + screenName + " action=" + action);
        answer(std::move(reply));
    }
    void notifyWindowOpened(Reply<> reply) override { answer(std::move(reply)); }

private:
    void record(std::string call) { calls.push_back(std::move(call)); }
    // Values may be empty: a reply without a value is then called with the error alone.
    template <class Reply, class... Values>
    void answer(Reply reply, Values... values) {
        // The thread is detached and may outlive the client, so it captures copies of the error
        // and the values and never the client itself. Changing the script afterwards does not
        // alter an answer already on its way.
        std::thread([reply = std::move(reply), error = error, values...] { reply(values..., error); }).detach();
    }
};

// Blocks the test's thread until the task ends and hands on its value or its exception. It also
// works for tasks without a value.
template <class T>
T await(runtime::Task<T> task) {
    return runtime::blockOn(runtime::poolExecutor(), std::move(task));
}

// What an awaited operation ended with: "value", or the error it threw.
template <class T>
std::string outcome(runtime::Task<T> task) {
    // The value itself is dropped, so one helper serves every result type. Error types not caught
    // below leave the function and fail the test.
    try {
        await(std::move(task));
        return "value";
    } catch (const SafariApiInteractorError& e) {
        return e.code == SafariApiInteractorError::Code::bothReplyParamsAreNil ? "bothReplyParamsAreNil" : "other";
    } catch (const ExtensionSafariApiClientErrorCode& e) {
        return e == ExtensionSafariApiClientErrorCode::linkTimeout() ? "linkTimeout" : "clientOther";
    } catch (const MainAppApiError& e) {
        // The number is the error's own code: code 1 gives "main 1".
        return "main " + std::to_string(e.code);
    }
}

TEST(SafariApiInteractorTest, ObjectAndTextRepliesWithoutValueOrErrorFail) {
    auto client = std::make_shared<ScriptedClient>();
    SafariApiInteractorImpl interactor(client);
    client->hasValue = false;
    EXPECT_EQ(outcome(interactor.appState()), "bothReplyParamsAreNil");
    EXPECT_EQ(outcome(interactor.appStateAfter(12)), "bothReplyParamsAreNil");
    EXPECT_EQ(outcome(interactor.getCurrentFilteringState("https://a.org/")), "bothReplyParamsAreNil");
    EXPECT_EQ(outcome(interactor.reportSite("https://a.org/")), "bothReplyParamsAreNil");
    // Flags and time stamps always carry their value.
    EXPECT_EQ(outcome(interactor.getExtraState("https://a.org/")), "value");
    // The same interactor now delivers values, so the earlier failures have left nothing behind.
    client->hasValue = true;
    EXPECT_TRUE(await(interactor.getCurrentFilteringState("https://a.org/")).isFilteringEnabled);
    EXPECT_EQ(await(interactor.reportSite("https://a.org/")), "https://report.example/");
}

TEST(SafariApiInteractorTest, ErrorsPassThroughUnchangedEvenBesideAValue) {
    auto client = std::make_shared<ScriptedClient>();
    SafariApiInteractorImpl interactor(client);
    // hasValue is still true, so the app state below arrives together with this error, and the
    // error has to win.
    client->error = std::make_exception_ptr(ExtensionSafariApiClientErrorCode::linkTimeout());
    EXPECT_EQ(outcome(interactor.isOnboardingCompleted()), "linkTimeout");  // not false
    EXPECT_EQ(outcome(interactor.appState()), "linkTimeout");
    EXPECT_EQ(outcome(interactor.openSafariSettings()), "linkTimeout");
    client->error = std::make_exception_ptr(MainAppApiError("ExtensionSafariApiProtocolError", 1, "cantSetFilteringStatus"));
    // The scripted reply also carries 2.5; the main program's error must come out instead, with
    // its type and code kept.
    EXPECT_EQ(outcome(interactor.setFilteringStatusWithUrl("https://a.org/", false)), "main 1");
}

TEST(SafariApiInteractorTest, ArgumentsAndAnswersPassUnchanged) {
    auto client = std::make_shared<ScriptedClient>();
    SafariApiInteractorImpl interactor(client);
    EXPECT_EQ(await(interactor.setProtectionStatus(false)), 1765700000.125);
    // Answered but not recorded, so the expected list below has no entry for it.
    EXPECT_TRUE(await(interactor.popupPresentationState()));
    await(interactor.addRule("example.org##.banner", "https://example.org/a"));
    // The interactor takes the action first and the screen second, while the client takes them the
    // other way round.
    await(interactor.telemetryActionEvent(Telemetry::Action::reportIssueClick, Telemetry::Screen::main));
    await(interactor.telemetryPageViewEvent(Telemetry::Screen::protectionDisabled));
    // Each operation was awaited before the next one began, so the order of the entries is fixed.
    EXPECT_EQ(client->calls,
              (std::vector<std::string>{
                  "setProtectionStatus off", "addRule example.org##.banner on https://example.org/a",
                  "action screen=" + std::string(Telemetry::name(Telemetry::Screen::main)) +
                      " action=" + std::string(Telemetry::name(Telemetry::Action::reportIssueClick)),
                  "pageView " + std::string(Telemetry::name(Telemetry::Screen::protectionDisabled))}));
}

}  // namespace
}  // namespace tessiva::extension
