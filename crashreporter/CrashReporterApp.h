#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "crashreporter/AnswerChannel.h"
#include "crashreporter/CrashReporter.h"
#include "crashreporter/MainAppWatch.h"
#include "crashreporter/ReporterLog.h"

namespace tessiva::crashreporter {

// The reporter's run: read the launch values, watch the main program, ask the user,
// answer the parent with one line, end.
class CrashReporterApp {
public:
    using Encoder = std::function<std::variant<std::string, ReplyError>(const CrashReporterUserReply&)>;

    struct Services {
        AppShell& shell;
        CrashReporter& reporter;
        MainAppWatcher& watcher;
        ReporterLog& log;
        AnswerChannel& answer;
        Encoder encoder = encodeReply;
    };

    CrashReporterApp(std::vector<std::string> arguments, Services services);

    // The start sequence, run once the main loop runs. Returns after the answer was
    // written (the end queued), after a failure or after the watched program ended
    // (the end requested).
    void applicationDidFinishLaunching();
    // Drops the watch.
    void applicationWillTerminate();

    // 0, or 1 when the answer could not be made.
    int exitStatus() const { return exitStatus_; }

private:
    void watchedAppEnded(const std::string& bid);

    std::vector<std::string> arguments_;
    Services services_;
    std::unique_ptr<WatchHandle> observer_;
    bool watchedAppEnded_ = false;
    int exitStatus_ = 0;
};

}  // namespace tessiva::crashreporter
