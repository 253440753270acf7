/*
 * Hands one export to a manager's stores in parallel and keeps the process-wide manager in a
 * single slot. An export or a reset first copies the store list under mutex_ and then works on
 * that copy, so setHandlers can swap the list meanwhile without waiting for them. The slot has a
 * mutex of its own.
 */
#include "shared/logger/export/LogManager.h"

#include <exception>
#include <thread>

#include "shared/logger/Logger.h"

namespace tessiva {

namespace {
std::mutex sharedMutex;
// The slot is filled on first use. It comes back by reference, so a caller holds sharedMutex until
// it has finished reading or assigning it.
std::shared_ptr<LogManagerProtocol>& sharedSlot() {
    static std::shared_ptr<LogManagerProtocol> slot = std::make_shared<LogManager>();
    return slot;
}
}  // namespace

LogManager::LogManager(Stores handlers) : handlers_(std::move(handlers)) {}

LogManager::Stores LogManager::handlers() const {
    std::lock_guard guard(mutex_);
    return handlers_;
}

void LogManager::setHandlers(Stores handlers) {
    std::lock_guard guard(mutex_);
    handlers_ = std::move(handlers);
}

std::vector<std::string> LogManager::saveLogs(const LogSubsystemSelector& selecting, const std::string& folder,
                                              const LogSavingOpts& opts) {
    const Stores stores = handlers();
    std::mutex resultMutex;
    std::vector<std::string> result;
    std::vector<std::thread> workers;
    workers.reserve(stores.size());
    for (const auto& store : stores) {
        // Capturing the locals by reference works because the joins below come before the return.
        workers.emplace_back([&, store] {
            if (!store) return;
            try {
                auto paths = store->saveLogs(selecting, folder, opts);
                // The lock covers just the append, so paths stand in the order in which the stores
                // finish, not in list order.
                std::lock_guard guard(resultMutex);
                result.insert(result.end(), paths.begin(), paths.end());
            } catch (const std::exception& error) {
                LogError(store->description() + " Failed to save logs: " + error.what());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return result;
}

void LogManager::resetLog() {
    for (const auto& store : handlers()) {
        if (store) store->resetLog();
    }
}

std::shared_ptr<LogManagerProtocol> LogManager::shared() {
    std::lock_guard guard(sharedMutex);
    return sharedSlot();
}

void LogManager::setShared(std::shared_ptr<LogManagerProtocol> manager) {
    std::lock_guard guard(sharedMutex);
    sharedSlot() = std::move(manager);
}

}  // namespace tessiva
