// Spawn to a mapped window, and the Send key to the end of the answer, for the
// reporter program as its parent starts it, on an X server of the benchmark's own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "crashreporter/gtk/tests/ChildProcess.h"

namespace {

using tessiva::crashreporter::guitest::Child;
using tessiva::crashreporter::guitest::spawn;
using Clock = std::chrono::steady_clock;

// An Xvfb of the benchmark's own; the reporters it starts inherit its DISPLAY. The
// benchmark watches the screen's top-level windows appear.
class VirtualDisplay {
public:
    VirtualDisplay() {
        // With -displayfd 1 the server picks a free display number and writes it with a newline to
        // its standard output once it is ready. Reading up to the newline therefore also waits for
        // the start.
        server_ = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        std::string number;
        char c;
        while (::read(server_.out, &c, 1) == 1 && c != '\n') number += c;
        // A server that exits early closes the pipe, and the number stays empty.
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        display_ = XOpenDisplay(nullptr);
        if (!display_) throw std::runtime_error("cannot open the benchmark's display");
        // Reports the mapping of the root window's direct children. It is selected before a
        // reporter starts, so that waitForMapped cannot miss its window.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
    ~VirtualDisplay() {
        // Closed before the server is stopped, because Xlib's default handling of a lost
        // connection exits the process.
        XCloseDisplay(display_);
        ::kill(server_.pid, SIGTERM);
        server_.wait();
    }

    // Waits for a top-level window with this title to be mapped.
    Window waitForMapped(const std::string& title) {
        for (;;) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != MapNotify) continue;
            char* name = nullptr;
            // XFetchName allocates the name, so the comparison is stored and the name freed before
            // the result is used.
            const bool match = XFetchName(display_, event.xmap.window, &name) && name && title == name;
            if (name) XFree(name);
            if (match) return event.xmap.window;
        }
    }

    void focus(Window window) {
        // Only the X server is started here, with no window manager to give the window the
        // keyboard. XSync waits until the server has handled the request, which keeps the focus
        // change out of the time measured for the Send key.
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    void pressWithAlt(KeySym key) {
        const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, alt, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XTestFakeKeyEvent(display_, alt, False, CurrentTime);
        XFlush(display_);
    }

private:
    Child server_;
    Display* display_ = nullptr;
};

// Built at the first call and shared by both benchmarks. They call it before their loops, so the
// server's start is not measured.
VirtualDisplay& display() {
    static VirtualDisplay instance;
    return instance;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Child startReporter(const std::string& title) {
    return spawn({REPORTER_PROGRAM, "-mainAppPath", TESSIVA_BUNDLE_DIR, "-crashedAppName", "Tessiva",
                  "-componentCrashed", "false", "-windowTitle", title});
}

void BM_SpawnToMappedWindow(benchmark::State& state) {
    VirtualDisplay& screen = display();
    for (auto _ : state) {
        const auto start = Clock::now();
        Child reporter = startReporter("Bench window");
        const Window window = screen.waitForMapped("Bench window");
        state.SetIterationTime(secondsSince(start));
        screen.focus(window);
        screen.pressWithAlt(XK_i);
        // Output is drained before the wait, since a child blocked on a full pipe would not exit.
        reporter.readToEnd();
        reporter.wait();
    }
}
BENCHMARK(BM_SpawnToMappedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SendKeyToAnswerEnd(benchmark::State& state) {
    VirtualDisplay& screen = display();
    for (auto _ : state) {
        Child reporter = startReporter("Bench answer");
        screen.focus(screen.waitForMapped("Bench answer"));
        const auto start = Clock::now();
        screen.pressWithAlt(XK_s);
        const std::string answer = reporter.readToEnd();
        state.SetIterationTime(secondsSince(start));
        reporter.wait();
        // Without this check, a reporter that ended early without sending would count as a fast
        // answer.
        if (answer.find("\"send\":true") == std::string::npos) state.SkipWithError("no send answer");
    }
}
BENCHMARK(BM_SendKeyToAnswerEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
