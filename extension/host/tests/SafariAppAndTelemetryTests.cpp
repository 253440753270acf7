/*
 * Checks page lookup and tab opening against an in-memory browser, and the mapping between
 * telemetry values and their wire names. The browser tests build windows, tabs and pages by hand,
 * run the task to its end and compare what the fake objects hold.
 */
#include <gtest/gtest.h>

#include "extension/browser/testing/InMemoryBrowser.h"
#include "extension/host/PopupTelemetry.h"
#include "extension/host/SafariAppImpl.h"

namespace tessiva::extension {
namespace {

using namespace testing;

template <class T>
T run(runtime::Task<T> task) {
    return runtime::blockOn(runtime::poolExecutor(), std::move(task));
}

TEST(SafariAppImpl, FindsTheActivePageOfAWindow) {
    auto browser = std::make_shared<InMemoryBrowser>();
    SafariAppImpl app(browser);
    auto page = std::make_shared<InMemoryPage>("https://example.org/");
    auto window = std::make_shared<InMemoryWindow>(std::make_shared<InMemoryTab>(page));

    // A null window is valid input and gives a null page, not an error.
    EXPECT_EQ(run(app.activePage(nullptr)), nullptr);
    EXPECT_EQ(run(app.activePage(std::make_shared<InMemoryWindow>())), nullptr) << "a window without a tab";
    // Compares pointers: the very page object put into the tab must come back, not an equal copy.
    EXPECT_EQ(run(app.activePage(window)), page);
}

TEST(SafariAppImpl, OpensTabsInTheActiveWindowOnly) {
    auto browser = std::make_shared<InMemoryBrowser>();
    SafariAppImpl app(browser);
    run(app.openTab("https://nowhere.test/"));  // no window: nothing happens

    auto window = std::make_shared<InMemoryWindow>();
    browser->setActiveWindow(window);
    run(app.openTab("https://example.org/report"));
    // Exactly one entry: the address opened while there was no window was dropped, not kept for
    // the window that came later.
    EXPECT_EQ(window->openedTabs(), (std::vector<std::pair<std::string, bool>>{{"https://example.org/report", true}}));
}

TEST(PopupTelemetry, WireNamesGoBothWays) {
    EXPECT_EQ(Telemetry::screenNamed("safari_popup_main"), Telemetry::Screen::main);
    // Names must match whole and in exact case; a longer name that begins with a known one gives
    // nothing.
    EXPECT_EQ(Telemetry::screenNamed("safari_popup_main_x"), std::nullopt);
    EXPECT_EQ(Telemetry::screenNamed("SAFARI_POPUP_MAIN"), std::nullopt);
    EXPECT_EQ(Telemetry::actionNamed("rate_tessiva_popup_click"), Telemetry::Action::rateTessivaPopupClick);
    EXPECT_EQ(Telemetry::actionNamed(""), std::nullopt);
    // The list is written by hand, so a new action is covered only once it is added here.
    for (auto action : {Telemetry::Action::pauseProtectionPopupClick, Telemetry::Action::settingPopupClick,
                        Telemetry::Action::protectionPopupClick, Telemetry::Action::blockElementPopupClick,
                        Telemetry::Action::reportIssueClick, Telemetry::Action::rateTessivaPopupClick,
                        Telemetry::Action::fixItPopupClick}) {
        EXPECT_EQ(Telemetry::actionNamed(Telemetry::name(action)), action);
    }
}

}  // namespace
}  // namespace tessiva::extension
