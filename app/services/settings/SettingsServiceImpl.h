/*
 * Declares the settings page's service together with everything it works on. The service keeps its
 * collaborators in one dependency struct, and its public methods take a request and a reply
 * callback. Short operations use the collaborators directly, while longer ones go through the
 * private coroutines, which run on the main or the pool executor. The free functions at the end
 * translate between stored option numbers and the page's enumerations, so that reading and writing
 * agree on the same numbers.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/info/ProductInfo.h"
#include "app/core/lifecycle/AppLifecycle.h"
#include "app/pipeline/health/HealthCheckAttentionProvider.h"
#include "app/services/common/PathPolicy.h"
#include "app/services/common/ServiceReply.h"
#include "app/services/ports/AppWindows.h"
#include "app/services/ports/ImportExportService.h"
#include "app/services/ports/SupportReports.h"
#include "app/services/protection/ProtectionService.h"
#include "app/services/settings/FilePanelPresenting.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/storage/statistics/StatisticsService.h"
#include "app/urlfilter/service/URLFilterService.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app::services {

// The steps of a settings reset: back to the first-run state, then the restart question.
class SettingsReset {
public:
    // Held through a shared pointer to this base, with the two steps awaited one after the other
    // by reset().
    virtual ~SettingsReset() = default;
    virtual runtime::Task<void> resetAppData() = 0;
    virtual runtime::Task<void> processRestart() = 0;
};

// The service's collaborators, in an order that matters: the struct is an aggregate, and the test
// fixture fills it by position. The service does not check pointers before use, so each one must
// be set for the methods that reach it; a null is tolerable only where those methods are not
// called.
struct SettingsServiceDependencies {
    std::shared_ptr<ImportExportService> importExportService;
    // The concrete type, because the service also uses its stored values, its settings manager and
    // its shared storage directly.
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService;
    // Holds the debug logging flag and the last directory the user worked in.
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<SupportReports> support;
    std::shared_ptr<SettingsReset> appReset;
    std::shared_ptr<SystemInfoManager> systemInfoManager;
    std::shared_ptr<StatisticsService> statisticsService;
    // Used by the reset to hide the settings window.
    std::shared_ptr<AppWindows> windows;
    std::shared_ptr<AppLifecycleService> appLifecycleService;
    // Its login item status is true when attention is needed, the opposite of what the page is
    // told.
    std::shared_ptr<HealthCheckAttentionProvider> healthCheckAttentionProvider;
    std::shared_ptr<ProtectionService> protectionService;
    // Refreshed by getSettings before it takes its snapshot.
    std::shared_ptr<URLFilterInstalledStateProvider> urlFilterInstalledState;
    // Must be called on the main executor, where selectFile posts its work.
    std::shared_ptr<FilePanelPresenting> filePanelPresenter;
    // This function, developerUid and language are called for each snapshot, so they must not be
    // empty: calling an empty std::function throws.
    std::function<bool()> experimentalSystemWideProtection;  // the stored flag, or its computed default
    std::function<void(bool)> setExperimentalSystemWideProtection;
    // No value means that the process's own user id is used.
    std::function<std::optional<double>()> developerUid;      // the developer configuration's override
    std::function<std::string()> language;                    // the pages' language code
    std::function<int()> rulesLimit;                          // the browser's rules limit per blocker
    // Supplies the wall time that the last filters update is measured against.
    std::shared_ptr<runtime::Clock> clock;
    // Turns a path from the page into a resolved one or refuses it. It only points to the grant
    // store, so that store must outlive the service.
    PathPolicy paths;
    // Runs the file panel, getSettings and the reset. Both executors have the same type, so
    // swapping them in a positional initializer would still compile.
    runtime::Executor mainExecutor;
    // Runs the exports, the imports, feedback and theme changes.
    runtime::Executor poolExecutor;
};

// The settings page's service: the settings values, files, logs, feedback and reset.
class SettingsServiceImpl final : public ui::SettingsService {
public:
    explicit SettingsServiceImpl(SettingsServiceDependencies dependencies);

    // Values
    void getSettings(const ui::EmptyValue&, ReplyCallback<ui::Settings> reply) override;
    void updateLaunchOnStartup(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void updateShowInMenuBar(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    // Replies before the flag is stored, unlike the other update methods here.
    void updateHardwareAcceleration(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void updateDebugLogging(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void updateQuitReaction(const ui::UpdateQuitReactionMessage& request, ReplyCallback<ui::EmptyValue> reply) override;
    void updateAutoFiltersUpdate(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getContentBlockersRulesLimit(const ui::EmptyValue&, ReplyCallback<ui::Int32Value> reply) override;
    void getUserActionLastDirectory(const ui::EmptyValue&, ReplyCallback<ui::StringValue> reply) override;
    // The text comes back from getUserActionLastDirectory only if it passes that method's UTF-8
    // check.
    void updateUserActionLastDirectory(const ui::StringValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    // Stores the theme in a task on the pool executor; the other update methods do their work
    // within the call.
    void updateTheme(const ui::UpdateThemeMessage& request, ReplyCallback<ui::EmptyValue> reply) override;
    void resetStatistics(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;
    void updateShowSafariToolbarBadge(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void updateReportProblemLabelShown(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getHealthCheckDismissedCards(const ui::EmptyValue&, ReplyCallback<ui::StringValueArray> reply) override;
    // Replaces the stored list, so the request must carry all the dismissed cards and not just the
    // new ones.
    void updateHealthCheckDismissedCards(const ui::StringValueArray& request,
                                         ReplyCallback<ui::EmptyValue> reply) override;
    void updateExperimentalSystemWideProtectionEnabled(const ui::BoolValue& request,
                                                       ReplyCallback<ui::EmptyValue> reply) override;

    // Files, logs, feedback and reset
    void selectFile(const ui::SelectFileParams& request, ReplyCallback<ui::SelectFilePath> reply) override;
    void exportSettings(const ui::Path& request, ReplyCallback<ui::OptionalError> reply) override;
    // The empty reply says nothing about success: a refused path and a later failure are only
    // logged.
    void importSettings(const ui::Path& request, ReplyCallback<ui::EmptyValue> reply) override;
    void importSettingsConfirm(const ui::ImportSettingsConfirmation& request,
                               ReplyCallback<ui::EmptyValue> reply) override;
    void exportLogs(const ui::Path& request, ReplyCallback<ui::OptionalError> reply) override;
    void sendFeedbackMessage(const ui::SupportMessage& request, ReplyCallback<ui::OptionalError> reply) override;
    void resetSettings(const ui::EmptyValue&, ReplyCallback<ui::Settings> reply) override;
    void forceRestartOnHardwareAccelerationImport(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) override;

    // The snapshot `GetSettings` answers, without refreshing the URL-filter state.
    ui::Settings settingsSnapshot() const;

private:
    // Refreshes the URL-filter state, then takes the snapshot.
    runtime::Task<ui::Settings> freshSettings();
    runtime::Task<ui::EmptyValue> applyTheme(int64_t theme);
    // The coroutines take their strings and messages by value, so that their frames own them after
    // the request is gone.
    runtime::Task<ui::OptionalError> exportSettingsTo(std::string path);
    // Expects a path that confine has already resolved and does no check of its own.
    runtime::Task<void> fetchImport(std::string resolved);
    runtime::Task<ui::EmptyValue> confirmImport(ImportMode mode);
    runtime::Task<ui::OptionalError> exportLogsTo(std::string path);
    runtime::Task<ui::OptionalError> sendFeedback(FeedbackMessage message);
    runtime::Task<ui::Settings> reset();

    SettingsServiceDependencies deps_;
};

// Stored quit option and theme option to the page's enumerations and back.
ui::QuitReaction quitReactionMessage(int64_t stored);
// Takes a plain int, so numbers outside the enumeration are accepted and stored as 0, the option
// for asking.
int64_t storedQuitOption(int reaction);
ui::Theme themeMessage(int64_t stored);
// Numbers other than light and dark are stored as 0, the system theme.
int64_t storedThemeOption(int theme);

}  // namespace tessiva::app::services
