// An extension process for the process tests: the real client and interactor.
// Commands on standard input: "call <operation> [argument]" ("call addRuleOn <page> <rule>"
// sends the page with the rule); each answer is one line,
// "<operation> <value> <error>". The main application's pushes print as
// "push level <n>" and "push theme <n>".
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "extension/host/ExtensionSafariApiClient.h"
#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "extension/host/SafariApiInteractorImpl.h"

namespace {

using namespace tessiva;
using namespace tessiva::extension;

// The lock keeps lines whole when a push is printed while a command is being answered. The flush
// matters because output to a pipe is buffered in blocks, and a test waiting for the line would
// not see it.
void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints what the client reports outside any call. Such a line can come between a command and its
// answer, so a reader has to tell them apart by the first word.
class PrintingDelegate final : public ExtensionSafariApiClientDelegate {
public:
    void appStateChanged(const app::EBAAppState& state) override { say("push state " + std::to_string(state.theme)); }
    void setLogLevel(int64_t level) override { say("push level " + std::to_string(level)); }
    void setTheme(int64_t theme) override { say("push theme " + std::to_string(theme)); }
    void mainAppLinkRestored() override { say("link restored"); }
};

// Waits for the task, so commands are answered strictly one after another. Success gives the shown
// value and "none"; a failure gives "-" and the error, as in "- main 5" for code 5. Callers name T
// themselves, because it cannot be deduced from a lambda passed as the std::function.
template <class T>
std::string run(runtime::Task<T> task, const std::function<std::string(const T&)>& show) {
    try {
        T value = runtime::blockOn(runtime::poolExecutor(), std::move(task));
        return show(value) + " none";
    } catch (const ExtensionSafariApiClientErrorCode& error) {
        return error == ExtensionSafariApiClientErrorCode::linkTimeout() ? "- linkTimeout" : "- other";
    } catch (const MainAppApiError& error) {
        return "- main " + std::to_string(error.code);
    }
}

// The counterpart for tasks without a value, as a void result can be neither stored nor shown; "-
// none" therefore means success.
std::string runVoid(runtime::Task<void> task) {
    try {
        runtime::blockOn(runtime::poolExecutor(), std::move(task));
        return "- none";
    } catch (const ExtensionSafariApiClientErrorCode& error) {
        return error == ExtensionSafariApiClientErrorCode::linkTimeout() ? "- linkTimeout" : "- other";
    } catch (const MainAppApiError& error) {
        return "- main " + std::to_string(error.code);
    }
}

}  // namespace

int main() {
    auto client = ExtensionSafariApiClientImpl::create();
    auto delegate = std::make_shared<PrintingDelegate>();
    client->setDelegate(delegate);
    SafariApiInteractorImpl interactor(client);
    // Said only once the delegate is set, so a test that waits for this line knows that pushes
    // will be printed.
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, operation, argument;
        words >> command >> operation;
        // Takes the whole rest of the line, since rules may contain spaces. With nothing after the
        // operation, the argument stays empty.
        std::getline(words >> std::ws, argument);
        // Any other line is skipped without an answer, so a test must not wait for one.
        if (command != "call") continue;
        std::string result;
        if (operation == "appState") {
            result = run<app::EBAAppState>(interactor.appState(), [](const app::EBAAppState& s) {
                return "protection=" + std::to_string(s.isProtectionEnabled) + ",level=" + std::to_string(s.logLevel) +
                       ",theme=" + std::to_string(s.theme);
            });
        } else if (operation == "setProtectionStatus") {
            // "call setProtectionStatus 1" switches it on; without an argument, off.
            result = run<double>(interactor.setProtectionStatus(argument == "1"), [](const double& t) {
                char text[64];
                std::snprintf(text, sizeof text, "%.1f", t);
                return std::string(text);
            });
        } else if (operation == "isOnboardingCompleted") {
            result = run<bool>(interactor.isOnboardingCompleted(), [](const bool& b) { return b ? "YES" : "NO"; });
        } else if (operation == "addRule") {
            // Without a page, as an older extension sends it: refused.
            result = runVoid(interactor.addRule(argument, ""));
        } else if (operation == "addRuleOn") {
            // "call addRuleOn <page address> <rule>"
            const auto space = argument.find(' ');
            result = space == std::string::npos
                         ? "- usage"
                         : runVoid(interactor.addRule(argument.substr(space + 1), argument.substr(0, space)));
        } else {
            result = "- unknown";
        }
        // The operation leads the answer, even an unknown one, so the reader can match it to its
        // command.
        say(operation + " " + result);
    }
    return 0;
}
