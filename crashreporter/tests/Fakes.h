/*
 * Stands in for the screen, the window, the main program's watcher and the log, so that the
 * reporter's flow runs in one thread without a display. Loader makes a Window on its own
 * WindowScript; the window writes what it is given into the script, and runModal() lets the
 * script's `user` decide the response. The other fakes record calls or let a test set off an event
 * by hand. Pipe alone is real: it carries the answer as the parent would read it.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crashreporter/CrashReportWindow.h"
#include "crashreporter/MainAppWatch.h"
#include "crashreporter/ReporterLog.h"

namespace tessiva::crashreporter::fakes {

// A scripted application: records what the reporter asks of it.
struct Shell : AppShell {
    ActivationPolicy policy = ActivationPolicy::regular;
    std::vector<std::string> events;
    std::vector<std::string> visibleWindows;
    std::function<void()> onSpin;
    bool terminating = false;
    bool endQueued = false;

    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override {
        // The change takes effect as well as being recorded, so later reads of activationPolicy()
        // see it.
        policy = p;
        events.push_back(p == ActivationPolicy::regular ? "policy regular" : "policy other");
    }
    void activate() override { events.push_back("activate"); }
    void spin(double seconds) override {
        // Tenths of a second, cut to a whole number: spin(0.3) is recorded as "spin 3".
        events.push_back("spin " + std::to_string(static_cast<int>(seconds * 10)));
        if (onSpin) onSpin();
    }
    std::vector<std::string> visibleWindowClassNames() const override { return visibleWindows; }
    // This and terminateLater() only set separate flags and stop nothing, so a test can tell which
    // end was asked for.
    void terminate() override { terminating = true; }
    void terminateLater() override { endQueued = true; }
    bool isTerminating() const override { return terminating; }
    // Runs the task before returning, inside the caller's own call.
    void post(std::function<void()> task) override { task(); }
};

// What the window was given and what the scripted user does in it.
struct WindowScript {
    // Still empty after a run if the setter was not called.
    std::optional<std::string> mainText, icon, title;
    std::string email, notes;
    std::function<ModalResponse(WindowScript&)> user = [](WindowScript&) { return ModalResponse::ignore; };
    int shown = 0;
};

struct Window : CrashReportWindow {
    explicit Window(WindowScript& s) : script(s) {}
    void setMainText(const std::string& text) override { script.mainText = text; }
    void setEmailAddress(const std::string& email) override { script.email = email; }
    std::string emailAddress() const override { return script.email; }
    std::string notes() const override { return script.notes; }
    void setIcon(const std::string& path) override { script.icon = path; }
    void setTitle(const std::string& title) override { script.title = title; }
    ModalResponse runModal() override {
        ++script.shown;
        return script.user(script);
    }
    WindowScript& script;
};

struct Loader : WindowLoader {
    WindowScript script;
    bool available = true;
    std::unique_ptr<CrashReportWindow> load() override {
        // The window keeps a reference to `script`, so it must not outlive this loader.
        return available ? std::make_unique<Window>(script) : nullptr;
    }
};

struct Watcher : MainAppWatcher {
    std::vector<std::string> asked;
    bool running = true;
    std::function<void()> onEnded;
    // The question is recorded even when null is returned; `onEnded` is then left unset and must
    // not be called.
    std::unique_ptr<WatchHandle> watch(const std::string& bid, std::function<void()> ended) override {
        asked.push_back(bid);
        if (!running) return nullptr;
        onEnded = std::move(ended);
        return std::make_unique<WatchHandle>();
    }
};

struct Log : ReporterLog {
    std::vector<std::string> lines;
    void info(const std::string& line) override { lines.push_back(line); }
    void error(const std::string& line) override { lines.push_back(line); }
};

// The read end of a pipe whose write end becomes the answer channel.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // The caller owns the descriptor from here on; -1 keeps the destructor from closing it a
    // second time.
    int takeWriteEnd() { return std::exchange(fds[1], -1); }
    // Reads until the end of the data, which comes only when no write end is open; a blocking pipe
    // would hang here otherwise.
    std::string readAll() {
        std::string data;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
        return data;
    }
};

}  // namespace tessiva::crashreporter::fakes
