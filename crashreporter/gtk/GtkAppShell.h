#pragma once

#include <glib.h>

#include <vector>

#include "crashreporter/CrashReportWindow.h"

namespace tessiva::crashreporter {

// The application over GLib's main loop. Runs are nested loops on the default
// context; a requested end stops every one of them. GTK has no activation policies:
// the application is always a regular one.
class GtkAppShell : public AppShell {
public:
    // Without a display nothing is shown or activated, so spins return at once.
    explicit GtkAppShell(bool haveDisplay) : haveDisplay_(haveDisplay) {}
    ~GtkAppShell() override;

    ActivationPolicy activationPolicy() const override { return ActivationPolicy::regular; }
    void setActivationPolicy(ActivationPolicy) override {}
    void activate() override {}
    void spin(double seconds) override;
    std::vector<std::string> visibleWindowClassNames() const override;
    void terminate() override;
    void terminateLater() override;
    bool isTerminating() const override { return terminating_; }
    void post(std::function<void()> task) override;

    // Runs a nested loop until `loop` is quit or the end is requested.
    void runNested(GMainLoop* loop);
    // The main loop: runs `start` once it turns, then until the end is requested.
    void run(std::function<void()> start);

private:
    bool haveDisplay_;
    std::vector<GMainLoop*> running_;
    bool terminating_ = false;
};

}  // namespace tessiva::crashreporter
