/*
 * Runs the application's user interface as a list of text entries: shell, windows and status item
 * write requests to a recorder instead of drawing. Alerts take their answers from the script, and
 * showing onboarding can post its completion to the main executor. The windows keep sets of hosts,
 * visible modules and child ids, so later queries and child-window checks agree with what was
 * asked before.
 */
#include "app/delegate/headless/HeadlessShell.h"

#include <asio/post.hpp>

#include "shared/logger/Logger.h"

namespace tessiva::app {

using webui::ModuleId;

namespace {

std::string name(ModuleId module) { return std::string(webui::rawValue(module)); }

}  // namespace

// Logs before taking the lock, which then covers only the list; with several threads the log order
// can differ from the list order.
void HeadlessRecorder::record(const std::string& request) {
    LogInfo("Headless: " + request);
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
}

std::vector<std::string> HeadlessRecorder::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

HeadlessShell::HeadlessShell(std::shared_ptr<HeadlessRecorder> recorder, std::shared_ptr<HeadlessScript> script,
                             std::filesystem::path bundle, std::function<void()> stopLoop)
    : recorder_(std::move(recorder)),
      script_(std::move(script)),
      bundle_(std::move(bundle)),
      stopLoop_(std::move(stopLoop)) {}

AppAlertAnswer HeadlessShell::runModalWithAnswer(const AppAlertSpec& alert) {
    std::optional<AppAlertAnswer> scripted;
    {
        // The lock covers only the script, whose alerts shrink with each match; recording happens
        // after its release.
        std::lock_guard guard(scriptMutex_);
        scripted = script_->takeAnswer(alert.messageKey);
    }
    AppAlertAnswer answer = scripted.value_or(AppAlertAnswer{});
    // A scripted "suppress" is dropped here when the alert has no suppression key, so neither the
    // entry nor the caller sees it.
    if (alert.suppressionKey.empty()) answer.suppressionChecked = false;
    recorder_->record("alert " + alert.messageKey + " answered " + std::to_string(answer.response) +
                      (answer.suppressionChecked ? " suppress" : "") + (scripted ? "" : " (no scripted answer: first button)"));
    return answer;
}

void HeadlessShell::stopLoop() {
    recorder_->record("terminate");
    stopLoop_();
}

void HeadlessShell::applyAppearance(int themeOption) {
    recorder_->record("appearance " + std::to_string(themeOption));
}

HeadlessWindows::HeadlessWindows(std::shared_ptr<HeadlessRecorder> recorder, std::shared_ptr<const HeadlessScript> script,
                                 runtime::Executor mainExecutor)
    : recorder_(std::move(recorder)), script_(std::move(script)), mainExecutor_(std::move(mainExecutor)) {}

void HeadlessWindows::show(ModuleId module) {
    recorder_->record("show " + name(module));
    {
        std::lock_guard guard(mutex_);
        hosts_.insert(module);
        visible_.insert(module);
    }
    // The flag isn't used up, so showing onboarding twice posts two completions. The handler holds
    // a bare pointer: this object must still exist when it runs.
    if (module == ModuleId::onboarding && script_->completeOnboarding && complete_) {
        // The page answers after it has loaded: never inside the caller's step.
        asio::post(mainExecutor_, [this] {
            recorder_->record("complete onboarding");
            complete_();
        });
    }
}

// Only visibility ends: hasHost stays true until destroy removes the module from both sets.
void HeadlessWindows::hide(ModuleId module) {
    recorder_->record("hide " + name(module));
    std::lock_guard guard(mutex_);
    visible_.erase(module);
}

void HeadlessWindows::preload(ModuleId module) {
    recorder_->record("preload " + name(module));
    std::lock_guard guard(mutex_);
    hosts_.insert(module);
}

bool HeadlessWindows::hasHost(ModuleId module) const {
    std::lock_guard guard(mutex_);
    return hosts_.contains(module);
}

bool HeadlessWindows::isVisible(ModuleId module) const {
    std::lock_guard guard(mutex_);
    return visible_.contains(module);
}

void HeadlessWindows::destroy(ModuleId module) {
    recorder_->record("destroy " + name(module));
    std::lock_guard guard(mutex_);
    hosts_.erase(module);
    visible_.erase(module);
}

// Size and title go unused. A parent that is hidden or only preloaded counts as not open, and the
// throw comes before the entry, so a refused request leaves no record.
void HeadlessWindows::openChildWindow(ModuleId parent, const std::string& childId, int, int, const std::string&) {
    std::lock_guard guard(mutex_);
    if (!visible_.contains(parent)) throw std::runtime_error("parent window " + name(parent) + " is not open");
    children_.insert(childId);
    recorder_->record("open child window " + childId + " of " + name(parent));
}

// Ids form a set: opening "a" twice and closing it once leaves none, and a second close throws.
void HeadlessWindows::closeChildWindow(const std::string& childId) {
    std::lock_guard guard(mutex_);
    if (children_.erase(childId) == 0) throw std::runtime_error("no child window " + childId);
    recorder_->record("close child window " + childId);
}

// Writes the same entry as HeadlessTray, so the list doesn't tell which of the two was asked.
runtime::Task<void> HeadlessWindows::showTrayWindow() {
    recorder_->record("show tray panel");
    co_return;
}

runtime::Task<void> HeadlessStatusItem::updateStatusBarIcon() {
    recorder_->record("status icon updated");
    co_return;
}

runtime::Task<void> HeadlessStatusItem::updateTrayIconVisibilityBySetting() {
    recorder_->record("status icon visibility updated");
    co_return;
}

}  // namespace tessiva::app
