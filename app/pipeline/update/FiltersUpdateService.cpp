/*
 * Turns the user's two update settings into periods for the filter-list manager's timer. `start()`
 * only raises a flag; the timer runs once `rescheduleUpdates()` is called after it, and `stop()`
 * ends it at once. The two methods for the settings service pass straight through and do not look
 * at the flag.
 */
#include "app/pipeline/update/FiltersUpdateService.h"

#include <limits>

namespace tessiva::app {

// Automatic updates decide first: with them off, real-time being on still gives no mode.
std::optional<bool> FiltersUpdateModeProviderImpl::updateMode() const {
    if (!storage_->autoFiltersUpdate()) return std::nullopt;
    return storage_->realTimeFiltersUpdate();
}

FiltersUpdateServiceImpl::FiltersUpdateServiceImpl(std::shared_ptr<flm::FLMProtocol> filters,
                                                   std::shared_ptr<FiltersUpdateModeProvider> modeProvider)
    : filters_(std::move(filters)), modeProvider_(std::move(modeProvider)) {}

void FiltersUpdateServiceImpl::start() {
    std::lock_guard guard(lock_);
    isStarted_ = true;
}

void FiltersUpdateServiceImpl::stop() {
    std::lock_guard guard(lock_);
    isStarted_ = false;
    filters_->stopPeriodicalUpdates();
}

void FiltersUpdateServiceImpl::rescheduleUpdates() {
    const std::optional<bool> mode = modeProvider_->updateMode();
    filters_->stopPeriodicalUpdates();
    // `!mode` asks whether there is a mode at all; a mode of false means regular updates and goes
    // on.
    if (!mode || !isStarted_) return;
    // An infinite period means that regular mode asks for no differential updates, only full ones.
    const double diff = *mode ? kRealTimeDiffUpdatePeriod : std::numeric_limits<double>::infinity();
    filters_->startPeriodicalUpdates(diff, kFullFilterUpdatePeriod);
}

FiltersUpdateMode FiltersUpdateServiceImpl::updateMode() const {
    const std::optional<bool> mode = modeProvider_->updateMode();
    if (!mode) return FiltersUpdateMode::off;
    return *mode ? FiltersUpdateMode::realTime : FiltersUpdateMode::standard;
}

void FiltersUpdateServiceImpl::stopPeriodicalUpdates() { filters_->stopPeriodicalUpdates(); }

void FiltersUpdateServiceImpl::startPeriodicalUpdates(double diffUpdatePeriod, double fullUpdatePeriod) {
    filters_->startPeriodicalUpdates(diffUpdatePeriod, fullUpdatePeriod);
}

}  // namespace tessiva::app
