// The main application's extension API as a program of its own, for tests that run the
// extension side in other processes: the provider over the real services in a
// temporary data root (see RealServices.h), registered at the gate. It speaks lines on
// its standard input and output:
//   (start)        prints "ready" once the gate hands out its endpoint
//   loglevel <n>   sets the log level (the provider pushes it), prints "ok"
//   debug <0|1>    the settings' debug-logging switch (pushes the level twice), prints "ok"
//   theme <n>      the settings' theme change (pushes it), prints "ok"
//   stop / start   stops or starts the provider, prints "stopped" / "ready"
//   rules          prints "rules " and the user rules joined by " | "
// The gate is the login helper's unless given as the first argument. Input's end quits.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core/settings/AppSettingUpdateHandler.h"
#include "app/extensionapi/push/SafariPopupApiClient.h"
#include "app/extensionapi/service/SafariApiProvider.h"
#include "app/extensionapi/service/tests/RealServices.h"
#include "shared/logger/LogLevelObservation.h"
#include "xpc/XPCGateProtocol.h"

using namespace tessiva;
using namespace tessiva::app;
using namespace tessiva::app::extensionapi;

namespace {

void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// Asks the gate until it hands out `endpoint` for the API: the registration travels
// without a reply.
void waitForRegistration(const std::string& gate, const std::optional<xpc::XPCEndpoint>& endpoint) {
    const std::string protocol(tessiva::extensionapi::kSafariApiProtocolId);
    for (bool registered = false; endpoint && !registered;) {
        auto connection = xpc::XPCConnection::toService(gate, xpc::XPCConnectionOptions::machService);
        connection->setRemoteObjectInterface(xpc::gateInterface());
        connection->resume();
        std::promise<bool> answer;
        auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const xpc::XPCError&) { answer.set_value(false); });
        xpc::requestEndpoint(*proxy, protocol, [&](std::optional<xpc::XPCEndpoint> found, uint64_t) {
            answer.set_value(found == endpoint);
        });
        registered = answer.get_future().get();
        connection->invalidate();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string gate = argc > 1 ? argv[1] : tessiva::extensionapi::gateServiceName();
    app::extensionapi::testing::RealServices real;
    auto storage = std::make_shared<XPCConnectionStorageImpl>();
    auto client = std::make_shared<SafariPopupApiClient>(storage);
    AppSettingUpdateHandlerImpl settings(nullptr, {client, nullptr, nullptr});
    auto provider = SafariApiProvider::create(storage, std::make_shared<MainAppApiService>(real.dependencies()),
                                              {gate, runtime::Clock::system(), runtime::poolExecutor()});
    auto startAndReport = [&] {
        provider->start();
        waitForRegistration(gate, provider->endpoint());
        say("ready");
    };
    startAndReport();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("loglevel ", 0) == 0) {
            setObservedLogLevel(static_cast<LogLevel>(std::stoi(line.substr(9))));
            say("ok");
        } else if (line.rfind("debug ", 0) == 0) {
            const bool on = line.substr(6) == "1";
            settings.handleDebugLoggingUpdates(!on, on);
            say("ok");
        } else if (line.rfind("theme ", 0) == 0) {
            const int64_t raw = std::stoll(line.substr(6));
            // The handler pushes only a change: start from another theme.
            const Theme next = themeFromRaw(raw).value_or(Theme::system);
            settings.handleThemeUpdates(next == Theme::system ? Theme::dark : Theme::system, raw);
            say("ok");
        } else if (line == "stop") {
            provider->stop();
            say("stopped");
        } else if (line == "start") {
            startAndReport();
        } else if (line == "rules") {
            std::string joined;
            for (const auto& rule : real.storedRules()) joined += (joined.empty() ? "" : " | ") + rule;
            say("rules " + joined);
        }
    }
    provider->stop();
    return 0;
}
