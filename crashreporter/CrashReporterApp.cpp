/*
 * Turns the command line into one question and the user's reply into one line on the answer
 * channel. The question blocks inside the start sequence, so the end of the watched program can
 * arrive while that sequence is still on the stack. It then sets `watchedAppEnded_` and terminates
 * the shell, and the sequence checks for this before it encodes anything.
 */
#include "crashreporter/CrashReporterApp.h"

#include <glib.h>

#include "crashreporter/LaunchValues.h"

namespace tessiva::crashreporter {

namespace {

// Shell quoting keeps argument boundaries visible in the log: the single argument My App appears
// as 'My App', not as two words.
std::string argumentsLine(const std::vector<std::string>& arguments) {
    std::string line = "arguments:";
    for (const auto& argument : arguments) {
        gchar* quoted = g_shell_quote(argument.c_str());
        line += ' ';
        line += quoted;
        g_free(quoted);
    }
    return line;
}

}  // namespace

CrashReporterApp::CrashReporterApp(std::vector<std::string> arguments, Services services)
    : arguments_(std::move(arguments)), services_(std::move(services)) {}

void CrashReporterApp::applicationDidFinishLaunching() {
    services_.log.info(argumentsLine(arguments_));
    const LaunchValues values = readLaunchValues(arguments_);

    if (values.watchedBid) {
        const std::string bid = *values.watchedBid;
        AppShell& shell = services_.shell;
        // The callback just posts, so the end is handled on the main loop whichever thread reports
        // it. Both closures copy `bid` because they can run after this block, and hold a bare
        // `this`, so the object must outlive them.
        observer_ = services_.watcher.watch(bid, [this, &shell, bid] {
            shell.post([this, bid] { watchedAppEnded(bid); });
        });
    }

    const CrashReporterUserReply reply = services_.reporter.query({
        .mainAppPath = values.mainAppPath,
        .windowTitle = values.windowTitle,
        .crashedAppName = values.crashedAppName,
        .email = values.email,
        .isComponentCrashed = values.componentCrashed,
        .setAppToRegular = false,
    });
    // The watched program ended while the user was asked: the parent gets no answer.
    if (watchedAppEnded_ || services_.shell.isTerminating()) return;

    auto encoded = services_.encoder(reply);
    if (const auto* failure = std::get_if<ReplyError>(&encoded)) {
        services_.log.error("Failed to encode CrashReporterUserReply: " + failure->description);
        exitStatus_ = 1;
        services_.shell.terminate();
        return;
    }
    std::string& line = std::get<std::string>(encoded);
    // `Services` lets the encoder be replaced, so its output is checked here whatever it did
    // itself.
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
        services_.log.error("Failed to create string from JSON data");
        exitStatus_ = 1;
        services_.shell.terminate();
        return;
    }
    line += '\n';
    // A parent that stopped reading has nothing left to learn; the run ends as usual.
    services_.answer.write(line);
    services_.answer.close();
    services_.shell.terminateLater();
}

void CrashReporterApp::applicationWillTerminate() { observer_.reset(); }

// Terminating also stops a running modal window, which is what lets the pending `query` return.
// Repeated calls do nothing.
void CrashReporterApp::watchedAppEnded(const std::string& bid) {
    if (watchedAppEnded_) return;
    watchedAppEnded_ = true;
    services_.log.info("Main app " + bid + " exited");
    services_.shell.terminate();
}

}  // namespace tessiva::crashreporter
