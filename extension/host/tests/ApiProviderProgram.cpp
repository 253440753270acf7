// A main application's stand-in for the process tests: holds the main program's
// instance lock, serves a scripted API at the gate and pushes through the real
// connection storage. Commands on standard input, one per line:
//   start | stop | loglevel <0-4> | hold
// It answers "ready" once the gate hands out its endpoint, "stopped" once it no
// longer does, "held" when a held isOnboardingCompleted call has arrived.
#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "app/extensionapi/push/SafariPopupApiClient.h"
#include "app/extensionapi/push/XPCConnectionStorage.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/LogLevelObservation.h"
#include "xpc/XPCGateProtocol.h"
#include "xpc/XPCProtocolProvider.h"

namespace {

using namespace tessiva;
namespace wire = extensionapi::wire;
namespace api = extensionapi::mainAppApi;

void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

template <class Message>
void answer(const xpc::XPCReply& reply, const Message& message) {
    reply(extensionapi::encodePayload(message));
}

class ScriptedMainApp final : public xpc::XPCHandlerProtocol {
public:
    explicit ScriptedMainApp(std::shared_ptr<app::extensionapi::XPCConnectionStorage> storage)
        : storage_(std::move(storage)) {}

    std::atomic<bool> stopped{false};
    std::atomic<bool> holdNext{false};

    void configureConnection(const std::shared_ptr<xpc::XPCConnection>& connection, const std::string&) override {
        if (stopped) {
            connection->invalidate();
            return;
        }
        storage_->store(connection, exported());
    }
    std::optional<std::string> codeSigningRequirementForProtocol(const std::string&) override {
        return extensionapi::peerRequirement();
    }

private:
    std::shared_ptr<xpc::XPCSelectorTable> exported() {
        auto table = std::make_shared<xpc::XPCSelectorTable>();
        for (const char* selector : api::kSelectors) {
            table->onCall(selector, [this, selector = std::string(selector)](const std::string& payload,
                                                                           xpc::XPCReply reply) {
                respond(selector, payload, std::move(reply));
            });
        }
        return table;
    }

    void respond(const std::string& selector, const std::string& payload, xpc::XPCReply reply) {
        if (selector == api::appState) {
            app::EBAAppState state;
            state.isProtectionEnabled = true;
            state.logLevel = 4;
            state.theme = 2;
            wire::AppStateReply message;
            message.set_app_state(extensionapi::archiveAppState(state));
            return answer(reply, message);
        }
        if (selector == api::setProtectionStatus) {
            wire::SetProtectionStatusReply message;
            message.set_time(1700000000.5);
            return answer(reply, message);
        }
        if (selector == api::addRule) {
            auto arguments = extensionapi::decodePayload<wire::AddRuleArguments>(payload);
            wire::AddRuleReply message;
            if (!arguments || arguments->rule().rfind("#%#", 0) == 0) {
                extensionapi::putError(
                    extensionapi::ApiError::of(extensionapi::ExtensionSafariApiProtocolError::cantAddRule),
                    message.mutable_error());
            }
            return answer(reply, message);
        }
        if (selector == api::isOnboardingCompleted) {
            if (holdNext.exchange(false)) {
                std::lock_guard guard(mutex_);
                held_.push_back(std::move(reply));  // never answered
                say("held");
                return;
            }
            wire::IsOnboardingCompletedReply message;
            message.set_value(true);
            return answer(reply, message);
        }
        reply.fail("not scripted");
    }

    std::shared_ptr<app::extensionapi::XPCConnectionStorage> storage_;
    std::mutex mutex_;
    std::vector<xpc::XPCReply> held_;
};

// Whether the gate hands out `endpoint` for the API now. Registrations travel without
// a reply, so the program asks until the gate's answer shows the change.
bool gateHandsOut(const std::optional<xpc::XPCEndpoint>& endpoint) {
    auto gate = xpc::XPCConnection::toService(extensionapi::gateServiceName(), xpc::XPCConnectionOptions::machService);
    gate->setRemoteObjectInterface(xpc::gateInterface());
    gate->resume();
    std::promise<bool> found;
    std::once_flag once;
    auto proxy = gate->remoteObjectProxyWithErrorHandler([&](const xpc::XPCError&) {
        std::call_once(once, [&] { found.set_value(false); });
    });
    xpc::requestEndpoint(*proxy, std::string(extensionapi::kSafariApiProtocolId),
                         [&](std::optional<xpc::XPCEndpoint> answer, uint64_t) {
                             std::call_once(once, [&] { found.set_value(answer && answer == endpoint); });
                         });
    const bool result = found.get_future().get();
    gate->invalidate();
    return result;
}

}  // namespace

int main() {
    auto instance = platform::SingleInstance::claim(platform::runtimeFolder(), app::kMainInstanceName);
    if (!instance) return 3;
    auto storage = std::make_shared<app::extensionapi::XPCConnectionStorageImpl>();
    auto pushes = std::make_shared<app::extensionapi::SafariPopupApiClient>(storage);
    auto observation = observeLogLevel([pushes](LogLevel level) { pushes->setLogLevel(static_cast<int64_t>(level)); });
    auto mainApp = std::make_shared<ScriptedMainApp>(storage);
    std::shared_ptr<xpc::XPCProtocolProvider> provider;
    std::optional<xpc::XPCEndpoint> endpoint;
    const std::string protocol(extensionapi::kSafariApiProtocolId);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "start") {
            mainApp->stopped = false;
            provider = xpc::XPCProtocolProvider::create(extensionapi::gateServiceName(), false, {{protocol, mainApp}});
            provider->connectToGate();
            endpoint = provider->endpointOf(protocol);
            while (!gateHandsOut(endpoint)) {
            }
            say("ready");
        } else if (line == "stop") {
            mainApp->stopped = true;
            if (provider) provider->disconnect();
            provider.reset();
            storage->invalidateAll();
            while (gateHandsOut(endpoint)) {
            }
            say("stopped");
        } else if (line.rfind("loglevel ", 0) == 0) {
            setObservedLogLevel(static_cast<LogLevel>(std::stoi(line.substr(9))));
            say("pushed");
        } else if (line == "hold") {
            mainApp->holdNext = true;
            say("holding");
        }
    }
    if (provider) provider->disconnect();
    return 0;
}
