/*
 * Carries requests and bare answers between processes as notification names, with one Facility per
 * process holding the configuration, the listeners and the response signal. An arriving request
 * goes from the center's receiving thread to the listener queue, where its listener is looked up
 * and called. A sender blocks on the request queue until the receiving thread or the clock's timer
 * sets a flag under responseMutex. config() has to succeed first, because the other operations
 * take their prefix, center and clock from it.
 */
#include "shared/notifications/IPCDarwinMessage.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/runtime/SerialQueue.h"
#include "shared/logger/Logger.h"
#include "shared/notifications/NotificationCenter.h"

namespace tessiva {

namespace {

// Process-wide state with two separate locks: configMutex covers the three configuration pointers,
// responseMutex the flags of a waiting request.
struct Facility {
    std::mutex configMutex;
    std::shared_ptr<const IPCDarwinMessageConfig> config;
    std::shared_ptr<runtime::Clock> clock;
    std::shared_ptr<NotificationCenter> center;

    runtime::SerialQueue listenerQueue{"IPCDarwinMessageQueue"};
    // Apart from the listener queue, so a request waiting for its answer does not hold up the
    // listeners of this process.
    runtime::SerialQueue requestQueue{"IPCDarwinMessageQueue.Requests"};
    // Only on the listener queue.
    std::map<std::string, std::pair<std::shared_ptr<IPCDarwinMessage::Listener>, uint64_t>> listeners;

    std::mutex responseMutex;
    std::condition_variable responseCondition;
};

Facility& facility() {
    // Lives for the whole process: queues and listeners are never torn down.
    static Facility* const instance = new Facility();
    return *instance;
}

// A copy of the configuration taken under the lock. Its shared pointers keep the center and clock
// alive for a call in progress even if config() replaces them meanwhile.
struct Configured {
    std::string prefix;
    std::shared_ptr<NotificationCenter> center;
    std::shared_ptr<runtime::Clock> clock;
};

std::optional<Configured> configured() {
    auto& f = facility();
    std::lock_guard guard(f.configMutex);
    // The center is null when its folder was refused, so a failed config() ends here too, with a
    // log line on each use.
    if (!f.config || !f.center) {
        LogError("IPCDarwinMessage is used before it was configured");
        return std::nullopt;
    }
    return Configured{f.config->notificationPrefix(), f.center, f.clock};
}

}  // namespace

std::string IPCDarwinMessage::requestName(const std::string& prefix, const std::string& request) {
    return prefix + ".DARWIN_NOTIFICATION." + request;
}

// With prefix "group.test", request "sync" and id "42" this gives
// "group.test.DARWIN_NOTIFICATION.sync.42".
std::string IPCDarwinMessage::responseName(const std::string& prefix, const std::string& request,
                                           const std::string& id) {
    return requestName(prefix, request) + "." + id;
}

void IPCDarwinMessage::config(std::shared_ptr<const IPCDarwinMessageConfig> config,
                              std::shared_ptr<runtime::Clock> clock) {
    auto& f = facility();
    // Built before configMutex is taken, so folder access does not block other callers. On an
    // exception it stays null and the calls that need it give up in configured().
    std::shared_ptr<NotificationCenter> center;
    if (config) {
        try {
            center = std::make_shared<NotificationCenter>(config->notificationFolder());
        } catch (const std::exception& error) {
            LogError(std::string("Cannot use the notification folder: ") + error.what());
        }
    }
    std::lock_guard guard(f.configMutex);
    f.config = std::move(config);
    f.clock = std::move(clock);
    f.center = std::move(center);
}

void IPCDarwinMessage::setRequestsListener(const std::string& request, std::optional<Listener> listener) {
    auto current = configured();
    if (!current) return;
    // The task owns copies of the request, listener and configuration, because it may run after
    // the caller has returned.
    facility().listenerQueue.async([request, listener = std::move(listener), current = std::move(*current)] {
        auto& table = facility().listeners;
        const std::string name = requestName(current.prefix, request);
        const auto found = table.find(name);
        if (!listener) {
            if (found == table.end()) return;
            current.center->removeObserver(found->second.second);
            table.erase(found);
            return;
        }
        auto stored = std::make_shared<Listener>(*listener);
        if (found != table.end()) {
            // Already observed: only the listener changes.
            found->second.first = std::move(stored);
            return;
        }
        // The observer only queues the name. The listener is looked up when the queued call runs,
        // so one removed in the meantime is not called and a replaced one gives way to its
        // successor.
        const uint64_t token = current.center->addObserver(name, [](const std::string& arrived) {
            facility().listenerQueue.async([arrived] {
                auto& listeners = facility().listeners;
                const auto entry = listeners.find(arrived);
                if (entry != listeners.end()) (*entry->second.first)();
            });
        });
        table.emplace(name, std::make_pair(std::move(stored), token));
    });
}

bool IPCDarwinMessage::sendRequest(const std::string& request, const std::string& responseId) {
    auto current = configured();
    if (!current) return false;
    auto& f = facility();
    bool result = true;
    // The block works on references to locals, so sync must finish it before returning. Requests
    // of one process go through here one after another, and a second one may first wait out the
    // first one's time-out.
    f.requestQueue.sync([&] {
        std::unique_lock lock(f.responseMutex);
        LogVerbose("calling sendRequest");
        const std::string name = requestName(current->prefix, request);
        // Returns with result still true, which says only that no answer was awaited, not that
        // anyone received the request.
        if (responseId.empty()) {
            current->center->post(name);
            return;
        }
        // One flag per request: a wake-up that set neither is not an answer.
        auto responded = std::make_shared<bool>(false);
        auto timedOut = std::make_shared<bool>(false);
        // Observed before the request is posted, or a quick answer could arrive with nobody
        // listening. The flags are shared pointers because a callback already under way can still
        // run after this block has ended.
        const uint64_t token =
            current->center->addObserver(responseName(current->prefix, request, responseId), [responded](const std::string&) {
                std::lock_guard guard(facility().responseMutex);
                *responded = true;
                facility().responseCondition.notify_all();
            });
        current->center->post(name);
        auto timer = current->clock->schedule(kResponseTimeout, [timedOut] {
            std::lock_guard guard(facility().responseMutex);
            *timedOut = true;
            facility().responseCondition.notify_all();
        });
        // Releases responseMutex while waiting, which lets the callbacks set their flags. A flag
        // set before this line is noticed at once by the predicate.
        f.responseCondition.wait(lock, [&] { return *responded || *timedOut; });
        // If the answer and the time-out both came before the wake-up, the answer counts.
        result = *responded;
        timer->cancel();
        LogVerbose(std::string("After waiting, result: ") + (result ? "true" : "false"));
        lock.unlock();
        current->center->removeObserver(token);
    });
    return result;
}

void IPCDarwinMessage::sendResponse(const std::string& request, const std::string& id) {
    auto current = configured();
    if (!current) return;
    LogVerbose("calling sendResponse");
    current->center->post(responseName(current->prefix, request, id));
}

// An empty block behind the work already queued: once it has run, so has that work. Notifications
// that have not yet reached the receiving thread are not covered.
void IPCDarwinMessage::drainListenerQueue() { facility().listenerQueue.sync([] {}); }

}  // namespace tessiva
