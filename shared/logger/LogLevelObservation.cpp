/*
 * Keeps a process-wide table of callbacks for changes of the log level. observeLogLevel adds an
 * entry and returns an object whose destructor removes it by id; setObservedLogLevel sets the
 * logger's level, copies the callbacks under the lock and then calls them.
 */
#include "shared/logger/LogLevelObservation.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "shared/logger/Logger.h"

namespace tessiva {
namespace {

using Callback = std::function<void(LogLevel)>;

struct Observers {
    std::mutex mutex;
    uint64_t nextId = 0;
    // Shared ownership keeps a callback alive while a notification runs it, even if its
    // observation is dropped meanwhile.
    std::map<uint64_t, std::shared_ptr<const Callback>> callbacks;
};

// Never destroyed: observations dropped from static destructors still find it.
Observers& observers() {
    static Observers* const instance = new Observers();
    return *instance;
}

class Observation final : public LogLevelObservation {
public:
    explicit Observation(uint64_t id) : id_(id) {}
    ~Observation() override {
        std::lock_guard guard(observers().mutex);
        observers().callbacks.erase(id_);
    }

private:
    uint64_t id_;
};

}  // namespace

std::unique_ptr<LogLevelObservation> observeLogLevel(std::function<void(LogLevel)> onChange) {
    auto& all = observers();
    std::lock_guard guard(all.mutex);
    // Ids only grow, so an old observation cannot erase a newer entry, and callbacks run in the
    // order they were registered.
    const uint64_t id = all.nextId++;
    all.callbacks.emplace(id, std::make_shared<const Callback>(std::move(onChange)));
    return std::make_unique<Observation>(id);
}

void setObservedLogLevel(LogLevel level) {
    Logger::shared().setLogLevel(level);
    // Called outside the lock, so an observer may log, set the level or stop observing.
    std::vector<std::shared_ptr<const Callback>> callbacks;
    {
        auto& all = observers();
        std::lock_guard guard(all.mutex);
        for (const auto& [id, callback] : all.callbacks) callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks) (*callback)(level);
}

}  // namespace tessiva
