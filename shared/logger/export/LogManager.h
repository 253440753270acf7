#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "shared/logger/export/LogManagerProtocol.h"

namespace tessiva {

// Fans one export out to several stores at once and gathers their files.
class LogManager : public LogManagerProtocol {
public:
    using Stores = std::vector<std::shared_ptr<LogManagerProtocol>>;

    explicit LogManager(Stores handlers = {});

    virtual Stores handlers() const;
    virtual void setHandlers(Stores handlers);

    // Runs every store concurrently and waits for all; a failing store is logged and
    // costs only its own files. Never throws.
    std::vector<std::string> saveLogs(const LogSubsystemSelector& selecting, const std::string& folder,
                                      const LogSavingOpts& opts) override;
    // Resets the stores one after the other on the calling thread.
    void resetLog() override;
    std::string description() const override { return "LogManager"; }

    // The process's current log manager: at first a manager without stores.
    static std::shared_ptr<LogManagerProtocol> shared();
    static void setShared(std::shared_ptr<LogManagerProtocol> manager);

private:
    mutable std::mutex mutex_;
    Stores handlers_;
};

}  // namespace tessiva
