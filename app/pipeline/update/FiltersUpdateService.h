#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/async/RestartableService.h"
#include "app/storage/settings/UserSettings.h"
#include "app/storage/settings/UserSettingsService.h"
#include "flm/client/FLMProtocol.h"

namespace tessiva::app {

// The update mode: none when automatic filter updates are off, true for real-time
// updates, false for regular ones.
class FiltersUpdateModeProvider {
public:
    virtual ~FiltersUpdateModeProvider() = default;
    virtual std::optional<bool> updateMode() const = 0;
};

class FiltersUpdateModeProviderImpl final : public FiltersUpdateModeProvider {
public:
    explicit FiltersUpdateModeProviderImpl(std::shared_ptr<UserSettingsProtocol> storage)
        : storage_(std::move(storage)) {}
    std::optional<bool> updateMode() const override;

private:
    std::shared_ptr<UserSettingsProtocol> storage_;
};

class FiltersUpdateService : public virtual RestartableService {
public:
    // Restarts the filter-list manager's periodic updates with the current mode's
    // periods; only stops them while the service is stopped or updates are off.
    virtual void rescheduleUpdates() = 0;
};

// Keeps the filter-list manager's update timer in line with the user's update mode.
// It also serves the settings service, which reschedules through it when the update
// settings change.
class FiltersUpdateServiceImpl final : public FiltersUpdateService, public FiltersPeriodicalUpdates {
public:
    FiltersUpdateServiceImpl(std::shared_ptr<flm::FLMProtocol> filters,
                             std::shared_ptr<FiltersUpdateModeProvider> modeProvider);

    bool isStarted() const override { return isStarted_.load(); }
    void start() override;
    void stop() override;
    void rescheduleUpdates() override;

    // For the settings service.
    FiltersUpdateMode updateMode() const override;
    void stopPeriodicalUpdates() override;
    void startPeriodicalUpdates(double diffUpdatePeriod, double fullUpdatePeriod) override;

private:
    std::mutex lock_;
    std::shared_ptr<flm::FLMProtocol> filters_;
    std::shared_ptr<FiltersUpdateModeProvider> modeProvider_;
    std::atomic<bool> isStarted_{false};
};

}  // namespace tessiva::app
