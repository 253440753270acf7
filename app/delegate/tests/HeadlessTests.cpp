// The headless shell: its script, its answers and the onboarding it completes.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/delegate/headless/HeadlessShell.h"

namespace tessiva::app {
namespace {

// A script is plain text read line by line: the comment and blank lines leave no trace, alerts are
// stored per message key, and calls form one list in script order.
TEST(HeadlessScript, ReadsAnswersInOrderPerMessage) {
    auto script = HeadlessScript::parse(
        "# answers\n"
        "alert terminate_app_alert_message_text 1001 suppress\n"
        "\n"
        "alert reset_alert 1000\n"
        "alert terminate_app_alert_message_text 1000\n"
        "complete onboarding\n"
        "panel /tmp/with space/settings.json\n"
        "call SettingsService.UpdateShowInMenuBar 0801\n"
        "pause\n"
        "call InternalService.OpenSettingsWindow\n");
    EXPECT_TRUE(script.completeOnboarding);
    // Two call lines and one pause make three entries. The pause takes a slot of its own, with an
    // empty service name, so it keeps its place between the calls around it.
    ASSERT_EQ(script.calls.size(), 3u);
    EXPECT_EQ(script.calls[0].service, "SettingsService");
    EXPECT_EQ(script.calls[0].method, "UpdateShowInMenuBar");
    // The request is written as hex digits and stored as raw bytes: 0801 becomes the two bytes 08
    // and 01.
    EXPECT_EQ(script.calls[0].request, std::string("\x08\x01"));
    EXPECT_TRUE(script.calls[1].service.empty()) << "a pause";
    EXPECT_EQ(script.calls[2].method, "OpenSettingsWindow");
    EXPECT_TRUE(script.calls[2].request.empty());
    ASSERT_EQ(script.panelPaths.size(), 1u);
    EXPECT_EQ(script.panelPaths[0], "/tmp/with space/settings.json");
    // Taking an answer uses it up. This key has two lines, so it yields 1001 with the box checked,
    // then 1000 without, then nothing. The reset_alert line between them does not disturb that
    // order and is still there at the end.
    auto first = script.takeAnswer("terminate_app_alert_message_text");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->response, 1001);
    EXPECT_TRUE(first->suppressionChecked);
    auto second = script.takeAnswer("terminate_app_alert_message_text");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->response, 1000);
    EXPECT_FALSE(second->suppressionChecked);
    EXPECT_FALSE(script.takeAnswer("terminate_app_alert_message_text"));
    EXPECT_TRUE(script.takeAnswer("reset_alert"));
}

TEST(HeadlessScript, RefusesLinesItDoesNotUnderstand) {
    // Each entry breaks the grammar in one place: 999 is no accepted response while 1000 is, a
    // lone 0 is half a byte, and 08 01 splits the hex that must be one word.
    for (const char* line : {"alert key", "alert key 999", "alert key 1000 maybe", "alert key 10x0", "complete settings",
                             "click somewhere", "panel",
                             "call", "call Settings", "call .Method", "call Service. 08", "call A.b 0", "call A.b zz",
                             "call A.b 08 01", "pause now"}) {
        try {
            HeadlessScript::parse(std::string("complete onboarding\n") + line + "\n");
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::invalid_argument& e) {
            // The valid line put in front makes the bad one the second, so the message must count
            // lines from 1.
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(HeadlessShell, AnswersFromTheScriptElseTheFirstButton) {
    auto recorder = std::make_shared<HeadlessRecorder>();
    auto script = std::make_shared<HeadlessScript>(HeadlessScript::parse("alert quit 1001 suppress\n"));
    int stops = 0;
    HeadlessShell shell(recorder, script, "/opt/apps/bundle", [&] { ++stops; });
    AppAlertSpec quit;
    quit.messageKey = "quit";
    // No suppression key is set yet, so the scripted "suppress" is dropped although the response
    // 1001 is used.
    const auto withoutBox = shell.runModalWithAnswer(quit);
    EXPECT_EQ(withoutBox.response, 1001);
    EXPECT_FALSE(withoutBox.suppressionChecked) << "no box was offered";
    quit.suppressionKey = "remember";
    // The script held one answer for this key and the first alert took it, so this one falls back
    // to the first button.
    const auto unscripted = shell.runModalWithAnswer(quit);
    EXPECT_EQ(unscripted.response, kAlertFirstButtonReturn);
    shell.stopLoop();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(recorder->requests().back(), "terminate");
}

TEST(HeadlessWindows, ShowingOnboardingCompletesItLaterWhenScripted) {
    for (bool scripted : {true, false}) {
        asio::io_context io;
        auto recorder = std::make_shared<HeadlessRecorder>();
        auto script = std::make_shared<HeadlessScript>(HeadlessScript::parse(scripted ? "complete onboarding\n" : ""));
        HeadlessWindows windows(recorder, script, io.get_executor());
        int completions = 0;
        windows.setOnboardingCompletion([&] { ++completions; });
        windows.show(webui::ModuleId::onboarding);
        EXPECT_EQ(completions, 0) << "not inside the caller's step";
        // Completion is queued on the executor rather than run within show(), so it happens only
        // once the loop runs.
        io.run();
        EXPECT_EQ(completions, scripted ? 1 : 0);
        EXPECT_TRUE(windows.isVisible(webui::ModuleId::onboarding));
        windows.destroy(webui::ModuleId::onboarding);
        EXPECT_FALSE(windows.hasHost(webui::ModuleId::onboarding));
        EXPECT_THROW(windows.closeChildWindow("0"), std::runtime_error);
    }
}

}  // namespace
}  // namespace tessiva::app
