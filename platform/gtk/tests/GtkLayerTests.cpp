/*
 * Checks the GTK layer against a real display: the executor's order and thread, coroutines on it,
 * the window registry, message dialogs and the click monitor. The test thread plays the main
 * thread and iterates the default context itself, through runUntil or a dialog's nested loop.
 * Queued work therefore cannot run before a test asks for it, which lets the tests assert that
 * nothing ran early.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gtk/ApplicationClickMonitor.h"
#include "platform/gtk/GLibAsioExecutor.h"
#include "platform/gtk/GLibMainExecutor.h"
#include "platform/gtk/GtkApplicationShell.h"
#include "platform/gtk/MessageDialog.h"
#include "platform/gtk/tests/PressEvents.h"
#include "platform/runtime/Runtime.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::gtk {
namespace {

// GTK is initialised once for the suite. runUntil lets each iteration block until a source is
// ready, so the awaited condition has to be changed by work that the default context dispatches.
class GtkLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // Iterates the main context until `done` holds; CTest's time-out bounds it.
    static void runUntil(const std::function<bool()>& done) {
        while (!done()) g_main_context_iteration(nullptr, TRUE);
    }
};

TEST_F(GtkLayerTest, PostsFromAnyThreadRunOnTheMainLoopInOrder) {
    // Fetched on the test thread before the worker starts, so the worker cannot be the one that
    // creates the executor; isCurrent() falls back on the creating thread while nobody iterates
    // the context.
    GLibMainExecutor& executor = GLibMainExecutor::shared();
    std::vector<int> order;
    bool ranOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(executor.isCurrent());
        for (int i = 0; i < 5; ++i)
            executor.post([&, i] {
                // Accumulated with &&, so a single run on a wrong thread keeps the flag false.
                ranOnMain = ranOnMain && executor.isCurrent();
                order.push_back(i);
            });
    });
    // After the join all five posts are queued, so the check for an empty list does not depend on
    // timing.
    worker.join();
    EXPECT_TRUE(order.empty()) << "work ran before the loop iterated";
    runUntil([&] { return order.size() == 5; });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(ranOnMain);
}

TEST_F(GtkLayerTest, PostFromTheMainThreadRunsLaterNotInline) {
    GLibMainExecutor& executor = GLibMainExecutor::shared();
    bool ran = false;
    executor.post([&] { ran = true; });
    EXPECT_FALSE(ran);
    // The closure refers to a local variable, so the test must not return before it has run.
    runUntil([&] { return ran; });
}

// A coroutine of the main actor comes back to the GTK thread after awaiting work elsewhere.
runtime::Task<void> hopToThePoolAndBack(const GLibMainExecutor& executor, std::vector<bool>& onMain) {
    // One entry is made before the await and one after it, so {true, true} means that both halves
    // ran on the main thread; the second also needs the 7 to have come back.
    onMain.push_back(executor.isCurrent());
    const int value = co_await runtime::offload<int>([] { return 7; });
    onMain.push_back(executor.isCurrent() && value == 7);
}

TEST_F(GtkLayerTest, CoroutinesOnTheAsioExecutorRunOnTheMainLoop) {
    GLibMainExecutor& executor = GLibMainExecutor::shared();
    std::vector<bool> onMain;
    bool ended = false;
    // The coroutine and the completion handler refer to locals of this test, which waits for
    // `ended` before it leaves.
    runtime::spawn(runtime::Executor(GLibAsioExecutor(executor)), hopToThePoolAndBack(executor, onMain),
                   [&](std::exception_ptr error) {
                       EXPECT_FALSE(error);
                       ended = true;
                   });
    EXPECT_TRUE(onMain.empty()) << "spawning never runs the coroutine inline";
    runUntil([&] { return ended; });
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

TEST_F(GtkLayerTest, RegistryOverTheShellTracksAWindowAndPresentsIt) {
    auto shell = std::make_shared<GtkApplicationShell>();
    auto registry = UIUtils::create(shell);
    // Starting from accessory makes the switch to regular visible once a window opens, and the
    // return to accessory once it is removed.
    registry->setActivationPolicy(ActivationPolicy::accessory);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(widget), "Registry");
    GtkShellWindow window(GTK_WINDOW(widget));
    EXPECT_EQ(windowDescription(window).find("Registry") != std::string::npos, true);

    gtk_widget_show(widget);
    registry->windowWillBeVisible(window);
    EXPECT_EQ(shell->activationPolicy(), ActivationPolicy::regular);
    EXPECT_TRUE(registry->hasOpenedWindows());
    registry->removeWindow(window);
    EXPECT_FALSE(registry->hasOpenedWindows());
    EXPECT_EQ(shell->activationPolicy(), ActivationPolicy::accessory);
    gtk_widget_destroy(widget);
}

TEST_F(GtkLayerTest, MessageDialogAnswersWithThePressedButton) {
    struct Case {
        const char* name;
        int press;  // 0: close the dialog without a button
        int expected;
    };
    for (const Case& c : {Case{"first", 1000, 1000}, Case{"second", 1001, 1001}, Case{"closed", 0, 1000}}) {
        SCOPED_TRACE(c.name);
        MessageDialogSpec spec{GTK_MESSAGE_ERROR, "Title", "Details", {"Report", "Restart"}};
        // The callback runs inside the dialog's nested loop, so the response it sends ends that
        // loop and no user is needed. The closed case sends GTK's delete response and expects the
        // first button's 1000.
        int answer = runMessageDialog(spec, [&](GtkDialog* dialog) {
            if (c.press)
                gtk_dialog_response(dialog, c.press);
            else
                gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
        });
        EXPECT_EQ(answer, c.expected);
    }
}


TEST_F(GtkLayerTest, ClickMonitorSeesEachPressInAnyWindowOnce) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_set_size_request(box, 200, 100);
    gtk_widget_show_all(window);
    // pressOn needs the widget's GdkWindow, which is sure to exist once the widget is mapped.
    runUntil([&] { return gtk_widget_get_mapped(box); });
    bool boxSawIt = false;
    g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer seen) -> gboolean {
                         *static_cast<bool*>(seen) = true;
                         return FALSE;  // not handled: the press goes on to the window
                     }),
                     &boxSawIt);
    std::vector<std::pair<double, double>> presses;
    {
        // The inner scope destroys the monitor before the last press, which must then go
        // unrecorded.
        ApplicationClickMonitor monitor([&](double x, double y) { presses.emplace_back(x, y); });
        testing::pressOn(box, 5, 6, 305, 406, 10);
        // The second press of a double click comes with this extra event type, which must not
        // count as another press.
        testing::pressOn(box, 5, 6, 305, 406, 11, GDK_2BUTTON_PRESS);
        testing::pressOn(window, 1, 1, 301, 401, 12);
    }
    testing::pressOn(box, 5, 6, 305, 406, 13);
    EXPECT_TRUE(boxSawIt) << "the monitor passes presses on";
    // Four events were delivered, but only those at times 10 and 12 count: the one at 11 is a
    // double-click event and the one at 13 comes after the monitor. The first appears once
    // although it passes from the box on to the window.
    EXPECT_EQ(presses, (std::vector<std::pair<double, double>>{{305, 406}, {301, 401}}));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tessiva::gtk
