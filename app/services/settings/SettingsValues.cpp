/*
 * Reads and writes the settings values that the page shows. getSettings refreshes the URL-filter
 * state and then builds one message from the user settings, the keychain, the clock and the other
 * collaborators. The update methods store a single value each and answer with an empty message, so
 * the page learns the new state from its next getSettings. Quit and theme options pass through
 * paired conversions, in which unknown numbers fall back to the default in both directions.
 */
#include <unistd.h>

#include <algorithm>

#include "app/services/settings/SettingsServiceImpl.h"

namespace tessiva::app::services {

namespace {

// Equals 604800 seconds.
constexpr double kSevenDaysSeconds = 7 * 24 * 3600;

// Valid UTF-8, or the empty text.
std::string utf8OrEmpty(const std::vector<uint8_t>& bytes) {
    // The text is checked one character at a time, and the first malformed sequence discards all
    // of it. Empty input skips the loop and gives the empty text.
    std::string text(bytes.begin(), bytes.end());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2
        // gives 3 and 0xF0 gives 4. A byte such as 0x80 or 0xFF cannot start a character and gives
        // 0.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Rejecting length 0 also keeps the loop moving, since i would not advance. The size check
        // must come before the next loop, which reads up to length - 1 bytes further: a text
        // ending in a lone 0xE2 stops here.
        if (length == 0 || i + length > text.size()) return {};
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return {};
        // Moves to the next lead byte, the continuation bytes having been checked.
        i += length;
    }
    return text;
}

}  // namespace

// A number that no option uses, such as 5, reads as ask, so a damaged or unknown stored value
// still gives the page a valid choice.
ui::QuitReaction quitReactionMessage(int64_t stored) {
    if (stored == 1) return ui::QuitReaction_quit;
    if (stored == 2) return ui::QuitReaction_keepRunning;
    return ui::QuitReaction_ask;
}

// The inverse of quitReactionMessage for 0, 1 and 2; ask and unknown reactions both store 0.
int64_t storedQuitOption(int reaction) {
    if (reaction == ui::QuitReaction_quit) return 1;
    if (reaction == ui::QuitReaction_keepRunning) return 2;
    return 0;
}

// Same scheme as the quit option: 1 and 2 are the explicit themes, and other numbers, such as 7,
// read as the system theme.
ui::Theme themeMessage(int64_t stored) {
    if (stored == 1) return ui::Theme_light;
    if (stored == 2) return ui::Theme_dark;
    return ui::Theme_system;
}

// The numbers must stay in step with themeMessage, or a chosen theme would read back as a
// different one.
int64_t storedThemeOption(int theme) {
    if (theme == ui::Theme_light) return 1;
    if (theme == ui::Theme_dark) return 2;
    return 0;
}

SettingsServiceImpl::SettingsServiceImpl(SettingsServiceDependencies dependencies) : deps_(std::move(dependencies)) {}

// Collects the values synchronously and starts no refresh, so it reports the state as last known.
// getSettings and reset() both end here, which keeps their replies alike.
ui::Settings SettingsServiceImpl::settingsSnapshot() const {
    const auto& service = *deps_.userSettingsService;
    const AppSettings current = service.currentSettings();
    const auto& user = *service.userSettingsManager();
    const double now = std::chrono::duration<double>(deps_.clock->wallNow().time_since_epoch()).count();
    // An update time in the future counts as zero seconds ago: a time one day ahead gives -86400,
    // raised to 0.
    const double elapsed = std::max(0.0, now - service.lastFiltersUpdateTime.get().unixSeconds);
    // The developer override wins over the real user id, which lets the flag below be tried out
    // under any account.
    const auto uid = deps_.developerUid();
    const double userId = uid ? *uid : static_cast<double>(getuid());

    ui::Settings settings;
    settings.set_launch_on_startup(current.launchOnStartup);
    settings.set_show_in_menu_bar(user.showInMenuBar());
    settings.set_hardware_acceleration(user.hardwareAcceleration());
    settings.set_auto_filters_update(user.autoFiltersUpdate());
    settings.set_quitreaction(quitReactionMessage(user.quitOption()));
    // Comes from the keychain and not from the user settings. The text must be exactly "true";
    // "True" reads as off.
    settings.set_debug_logging(deps_.keychain->isDebugLoggingEnabled());
    settings.set_release_variant(ui::ReleaseVariants_standAlone);
    // The stored ids are 64-bit and the message takes 32-bit ones, so ids have to stay within that
    // range.
    for (int64_t id : user.userConsent()) settings.add_consent_filters_ids(static_cast<int32_t>(id));
    settings.set_language(deps_.language());
    settings.set_allow_telemetry(user.allowTelemetry());
    settings.set_theme(themeMessage(user.themeOption()));
    settings.set_show_safari_toolbar_badge(current.showSafariToolbarBadge);
    // Strictly more than seven days: 604800 seconds gives false and 604801 gives true.
    settings.set_last_update_more_seven_days(elapsed > kSevenDaysSeconds);
    // The status says whether the login item needs attention: enabled is its negation.
    settings.set_login_item_enabled(!deps_.healthCheckAttentionProvider->loginItemStatus());
    // True for an id of 502 and false for 501, whether it is the override or the real one.
    settings.set_non_501_user(userId != 501);
    settings.set_macos_25_or_lower(deps_.systemInfoManager->isMacOS25OrLower());
    settings.set_report_problem_label_shown(user.reportProblemLabelShown());
    settings.set_protection_enabled(deps_.protectionService->isProtectionEnabled());
    settings.set_experimental_system_wide_protection_enabled(deps_.experimentalSystemWideProtection());
    settings.set_is_macos_27_2(false);  // no such system version here
    return settings;
}

void SettingsServiceImpl::getSettings(const ui::EmptyValue&, ReplyCallback<ui::Settings> reply) {
    replyFromTask<ui::Settings>(deps_.mainExecutor, "getSettings(_:_:)", std::move(reply),
                                [this] { return freshSettings(); });
}

runtime::Task<ui::Settings> SettingsServiceImpl::freshSettings() {
    // Awaited before the snapshot, so that values depending on this state are read after the
    // refresh.
    co_await deps_.urlFilterInstalledState->refreshInstalledState();
    co_return settingsSnapshot();
}

void SettingsServiceImpl::updateLaunchOnStartup(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    // Written to the shared storage; the snapshot reads it back through currentSettings().
    deps_.userSettingsService->sharedSettingsStorage()->setLaunchOnStartup(request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateShowInMenuBar(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    deps_.userSettingsService->setShowInMenuBar(request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateHardwareAcceleration(const ui::BoolValue& request,
                                                     ReplyCallback<ui::EmptyValue> reply) {
    // The reply goes out first, so a page that has its answer cannot take it as proof that the
    // flag is already stored.
    reply(ui::EmptyValue{});
    deps_.userSettingsService->userSettingsManager()->setHardwareAcceleration(request.value());
}

void SettingsServiceImpl::updateDebugLogging(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    deps_.userSettingsService->setDebugLogging(request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateQuitReaction(const ui::UpdateQuitReactionMessage& request,
                                             ReplyCallback<ui::EmptyValue> reply) {
    // The reaction becomes its stored number first, so an unknown reaction is saved as 0 and not
    // as the number sent.
    deps_.userSettingsService->userSettingsManager()->setQuitOption(storedQuitOption(request.reaction()));
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateAutoFiltersUpdate(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    deps_.userSettingsService->setAutoFiltersUpdate(request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::getContentBlockersRulesLimit(const ui::EmptyValue&, ReplyCallback<ui::Int32Value> reply) {
    ui::Int32Value limit;
    // Asked anew on each call, so a changed limit reaches the page without a restart of the
    // service.
    limit.set_value(deps_.rulesLimit());
    reply(limit);
}

void SettingsServiceImpl::getUserActionLastDirectory(const ui::EmptyValue&, ReplyCallback<ui::StringValue> reply) {
    ui::StringValue value;
    // Loads the raw bytes, so that text which is not well-formed UTF-8 can be turned into an empty
    // value before it enters the message. A missing item leaves the value empty too.
    if (auto bytes = deps_.keychain->store()->load(fullKey(KeychainItemKey::userActionLastDirectory), std::nullopt, std::nullopt))
        value.set_value(utf8OrEmpty(*bytes));
    reply(value);
}

void SettingsServiceImpl::updateUserActionLastDirectory(const ui::StringValue& request,
                                                        ReplyCallback<ui::EmptyValue> reply) {
    // Must use the same key as getUserActionLastDirectory, which builds the full key itself.
    deps_.keychain->set(KeychainItemKey::userActionLastDirectory, request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateTheme(const ui::UpdateThemeMessage& request, ReplyCallback<ui::EmptyValue> reply) {
    // The theme is converted while the request is still at hand, so the closure carries only a
    // number to the pool.
    replyFromTask<ui::EmptyValue>(deps_.poolExecutor, "updateTheme(_:_:)", std::move(reply),
                                  [this, theme = storedThemeOption(request.theme())] { return applyTheme(theme); });
}

// Awaits nothing; it is a coroutine so that replyFromTask can run it and send the reply after the
// theme is set.
runtime::Task<ui::EmptyValue> SettingsServiceImpl::applyTheme(int64_t theme) {
    deps_.userSettingsService->setTheme(theme);
    co_return ui::EmptyValue{};
}

void SettingsServiceImpl::resetStatistics(const ui::EmptyValue&, ReplyCallback<ui::EmptyValue> reply) {
    deps_.statisticsService->resetStatistics();
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateShowSafariToolbarBadge(const ui::BoolValue& request,
                                                       ReplyCallback<ui::EmptyValue> reply) {
    // Goes to the same shared storage as the launch option, and the snapshot reads both from
    // currentSettings().
    deps_.userSettingsService->sharedSettingsStorage()->setShowSafariToolbarBadge(request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateReportProblemLabelShown(const ui::BoolValue& request,
                                                        ReplyCallback<ui::EmptyValue> reply) {
    deps_.userSettingsService->userSettingsManager()->setReportProblemLabelShown(request.value());
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::getHealthCheckDismissedCards(const ui::EmptyValue&,
                                                       ReplyCallback<ui::StringValueArray> reply) {
    ui::StringValueArray cards;
    // An empty list gives an empty array, not an error.
    for (auto& card : deps_.userSettingsService->dismissedHealthCheckCardsData.get()) cards.add_value(card);
    reply(cards);
}

void SettingsServiceImpl::updateHealthCheckDismissedCards(const ui::StringValueArray& request,
                                                          ReplyCallback<ui::EmptyValue> reply) {
    // Overwrites the whole list; an empty request therefore clears the dismissed cards.
    deps_.userSettingsService->dismissedHealthCheckCardsData.set({request.value().begin(), request.value().end()});
    reply(ui::EmptyValue{});
}

void SettingsServiceImpl::updateExperimentalSystemWideProtectionEnabled(const ui::BoolValue& request,
                                                                        ReplyCallback<ui::EmptyValue> reply) {
    // Handed to the injected setter, whose counterpart supplies the value for the snapshot.
    deps_.setExperimentalSystemWideProtection(request.value());
    reply(ui::EmptyValue{});
}

}  // namespace tessiva::app::services
