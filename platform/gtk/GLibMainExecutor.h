#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace tessiva::gtk {

// Work for the thread that runs GLib's main context (the GTK main thread): posts from
// any thread run there, in the order posted.
class GLibMainExecutor {
public:
    // The default main context, which GTK iterates.
    GLibMainExecutor();
    explicit GLibMainExecutor(GMainContext* context);
    ~GLibMainExecutor();
    GLibMainExecutor(const GLibMainExecutor&) = delete;
    GLibMainExecutor& operator=(const GLibMainExecutor&) = delete;

    static GLibMainExecutor& shared();

    // True on the thread iterating the context, or, while nobody iterates it, on the
    // thread that made this executor (the GTK main thread before its loop starts).
    bool isCurrent() const;
    void post(std::function<void()> work) const;

private:
    GMainContext* context_;
    std::thread::id creator_;
};

}  // namespace tessiva::gtk
