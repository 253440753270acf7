/*
 * Runs the crash reporter program for one question and turns what it prints into a reply.
 * callCrashReporter settles the bundle path, opens a pipe, starts the program with the list built
 * by arguments, reads the pipe to its end, waits for the exit and decodes the text. Each early
 * return hands back a default reply, so callers need no separate error path.
 */
#include "app/support/crashservice/CrashReporterLauncher.h"

#include "platform/bundle/Bundle.h"
#include "shared/logger/Logger.h"
#include "shared/process/Process.h"

namespace tessiva::app::CrashReporterLauncher {

std::vector<std::string> arguments(const std::string& bundlePath, const std::string& crashedAppName,
                                   bool componentCrashed, const std::optional<std::string>& windowTitle,
                                   const std::optional<std::string>& email,
                                   const std::optional<std::string>& watchedBid) {
    std::vector<std::string> args{"-mainAppPath",      bundlePath, "-crashedAppName", crashedAppName,
                                  "-componentCrashed", componentCrashed ? "true" : "false"};
    if (windowTitle) args.insert(args.end(), {"-windowTitle", *windowTitle});
    // An address that is present but empty is still passed, as "-email" followed by "", so the
    // list grows by two either way.
    if (email) args.insert(args.end(), {"-email", *email});
    if (watchedBid) args.insert(args.end(), {"-watchedBid", *watchedBid});
    return args;
}

UserReply callCrashReporter(const std::optional<std::string>& bundlePath, const std::string& crashedAppName,
                            bool componentCrashed, const std::optional<std::string>& windowTitle,
                            const std::optional<std::string>& email, const std::optional<std::string>& watchedBid) {
    // Only an absent path falls back to the main bundle. An empty one passed in stays empty and
    // ends at the check below.
    const std::string bundle = bundlePath.value_or(platform::Bundle::main().bundlePath().string());
    if (bundle.empty()) {
        LogError("Failed to build path to Brakvel Crash Reporter");
        return {};
    }
    const std::string executable = bundle + "/bin/tessiva-crashreporter";
    std::shared_ptr<Pipe> answer;
    try {
        answer = std::make_shared<Pipe>();
    } catch (const std::exception& error) {
        LogError(std::string("Failed to run the crash reporter: ") + error.what());
        return {};
    }
    // The arguments carry the user's e-mail address: neither they nor the reporter's
    // output belong in the shared product log.
    const auto task = Task::run(executable, arguments(bundle, crashedAppName, componentCrashed, windowTitle, email,
                                                      watchedBid),
                                std::nullopt, nullptr, answer, nullptr, false, Task::Logging{false, false});
    if (!task) {
        // Our write end would keep the read below from ever ending.
        answer->closeWrite();
        return {};
    }
    // Read before waiting: a reporter with more output than the pipe holds would block on its
    // write while we waited for its exit.
    const std::string output = answer->gatherData();
    task->waitUntilExit();
    auto decoded = crashreporter::decodeReply(output);
    if (auto* error = std::get_if<crashreporter::ReplyError>(&decoded)) {
        LogError("Failed to decode output from Brakvel Crash Reporter: " + error->description);
        return {};
    }
    return std::get<UserReply>(decoded);
}

}  // namespace tessiva::app::CrashReporterLauncher
