#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"

namespace tessiva {

// What the communicating processes share: the prefix of every notification name and
// the private folder of the user's notification sockets (the programs give a folder in
// the runtime folder).
class IPCDarwinMessageConfig {
public:
    virtual ~IPCDarwinMessageConfig() = default;
    virtual std::string notificationPrefix() const = 0;
    virtual std::filesystem::path notificationFolder() const = 0;
};

// Requests and bare responses between processes through named notifications. A request
// is its name; the response is a signal that the sender waits for, up to 10 s.
class IPCDarwinMessage {
public:
    using Listener = std::function<void()>;
    static constexpr std::chrono::seconds kResponseTimeout{10};

    // Once at start-up, before any other call. `clock` times the response wait.
    static void config(std::shared_ptr<const IPCDarwinMessageConfig> config,
                       std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    // Sets (or with nothing, removes) the listener of `request`, asynchronously on the
    // listener queue, where listeners are also called.
    static void setRequestsListener(const std::string& request, std::optional<Listener> listener);

    // Posts `request`; with a response id, waits for the response. True when no response
    // was awaited or it came in time; false after the time-out or without configuration.
    static bool sendRequest(const std::string& request, const std::string& responseId);

    static void sendResponse(const std::string& request, const std::string& id);

    // "<prefix>.DARWIN_NOTIFICATION.<request>" and that plus ".<id>".
    static std::string requestName(const std::string& prefix, const std::string& request);
    static std::string responseName(const std::string& prefix, const std::string& request, const std::string& id);

    // Waits until listener registrations and calls queued so far have run (for tests).
    static void drainListenerQueue();
};

}  // namespace tessiva
