/*
 * Tests the view-model on its own, then the real GTK window through its presenter. GatedSource
 * holds a load open until the test supplies the text, which makes the loading state observable.
 * The first test stands in for the main thread with a queue it runs by hand; the second turns the
 * GLib main context until the expected state appears, and is skipped without a display.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <mutex>

#include "app/support/diagnostics/DiagnosticsWindow.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::app {
namespace {

// Keeps the calls in order, so a test can check the whole sequence and not just the last value.
struct RecordingView final : DiagnosticsView {
    void showStateText(const std::string& text) override { texts.push_back(text); }
    void setLoading(bool loading) override { states.push_back(loading); }
    std::vector<std::string> texts;
    std::vector<bool> states;
};

// A state source that answers only when the test opens it.
struct GatedSource {
    // The mutex guards answer; calls is atomic so that a test can read it without the lock.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        std::optional<std::string> answer;
        std::atomic<int> calls{0};
        void open(std::string text) {
            std::lock_guard lock(mutex);
            answer = std::move(text);
            opened.notify_all();
        }
        std::string wait() {
            std::unique_lock lock(mutex);
            // The predicate covers a gate opened before the wait begins. The answer stays set, so
            // later waits return at once.
            opened.wait(lock, [this] { return answer.has_value(); });
            return *answer;
        }
    };
    // Outlives every load of the test that owns it.
    std::unique_ptr<Gate> gate = std::make_unique<Gate>();
    DiagnosticsViewModel::StateSource source() {
        Gate* g = gate.get();
        // This lambda is not a coroutine itself: it passes the pointer to wait as a parameter, so
        // the coroutine frame holds its own copy and does not depend on the closure.
        return [g]() -> runtime::Task<std::string> {
            ++g->calls;
            return wait(g);
        };
    }
    static runtime::Task<std::string> wait(Gate* g) {
        // Gate::wait blocks its thread, so it is offloaded and the coroutine just suspends.
        co_return co_await runtime::offload<std::string>([g] { return g->wait(); });
    }
};

TEST(DiagnosticsViewModelTest, ALoadRunningIgnoresFurtherRequests) {
    GatedSource source;
    std::mutex mutex;
    std::vector<std::function<void()>> main;
    std::condition_variable posted;
    auto model = std::make_shared<DiagnosticsViewModel>(
        source.source(),
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            main.push_back(std::move(work));
            posted.notify_all();
        },
        runtime::poolExecutor());
    auto view = std::make_shared<RecordingView>();
    model->attach(view);
    model->loadState();
    model->loadState();  // ignored: a load runs
    EXPECT_TRUE(model->isStateLoading());
    EXPECT_EQ(model->stateText(), "");
    source.gate->open("state text");
    std::unique_lock lock(mutex);
    posted.wait(lock, [&] { return !main.empty(); });
    ASSERT_EQ(main.size(), 1u);
    // Runs finished while the queue's lock is still held; that cannot deadlock because finished
    // posts nothing.
    main[0]();
    EXPECT_EQ(source.gate->calls.load(), 1);
    EXPECT_FALSE(model->isStateLoading());
    EXPECT_EQ(model->stateText(), "state text");
    // The false comes from attach, the true from the one accepted loadState, and the last false
    // from finished.
    EXPECT_EQ(view->states, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(view->texts.back(), "state text");
}

// Each turn may block until an event arrives, so the condition must be one that main-loop work
// makes true; otherwise this never returns.
void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

std::string shownText(GtkDiagnosticsWindow& window) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(window.textView());
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    // GTK returns a newly allocated string, so it is copied and then freed.
    std::string out = text;
    g_free(text);
    return out;
}

void screenshot(GtkWindow* window, const std::string& name) {
    ASSERT_TRUE(tessiva::testing::saveWindowScreenshot(window, TESSIVA_SCREENSHOT_DIR, name));
}

TEST(DiagnosticsWindowTest, OneReusedWindowShowsTheLoadedText) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    GatedSource source;
    auto& first = DiagnosticsWindowPresenter::show(source.source());
    EXPECT_STREQ(gtk_window_get_title(first.window()), "Diagnostics");
    int width = 0, height = 0;
    gtk_window_get_default_size(first.window(), &width, &height);
    EXPECT_EQ(width, 700);
    EXPECT_EQ(height, 600);
    // The gate is still closed, so the load cannot have ended yet.
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(first.refreshButton())));  // loading
    EXPECT_EQ(shownText(first), "");

    const std::string state = "Application version: 3.0\nApplication channel: release\n\nLast error: None\n";
    source.gate->open(state);
    runUntil([&] { return !first.model().isStateLoading(); });
    EXPECT_EQ(shownText(first), state);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(first.refreshButton())));
    // Waits for the window to be mapped, then drains the pending events, so that queued layout and
    // drawing are handled before the picture is taken.
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(first.window())); });
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    screenshot(first.window(), "diagnostics-window");

    // Closing hides; the next request shows the same window without a new load.
    gtk_window_close(first.window());
    runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(first.window())); });
    GatedSource other;
    auto& second = DiagnosticsWindowPresenter::show(other.source());
    EXPECT_EQ(&second, &first);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(second.window())));
    // The presenter ignored the second source, so its gate never needs opening.
    EXPECT_EQ(other.gate->calls.load(), 0);
    EXPECT_EQ(shownText(second), state);
}

}  // namespace
}  // namespace tessiva::app
