/*
 * Supplies what a Mail run needs around the conversion: the rule texts, the saved file, the
 * extension's reload and the status drawn from the result. Calls into the filter manager, the file
 * storage and the host are offloaded to the pool, each with its own shared_ptr copy. The ruleset
 * file name and the blocker identifier tie the saving, the reload and the host's entry together.
 */
#include "app/pipeline/mail/MailRulesetParts.h"

#include "app/pipeline/reload/SafariError.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

MailExtension::Status mailStatus(const MailRulesetConversionResult& result) {
    using S = MailExtension::Status;
    // The first match wins, so the order sets the priority: a populated, written result with 1
    // converter error and 7 discarded rules gives converterError, not limitExceeded. The counts
    // are ignored when the outcome is not populated.
    if (result.outcome != MailRulesetConversionOutcome::populated) return S::unknown;
    if (!result.written) return S::writeError;
    if (result.converterErrors > 0) return S::converterError;
    if (result.discardedRules > 0) return S::limitExceeded;
    return S::ok;
}

runtime::Task<std::vector<std::string>> MailRuleProviderImpl::mailFilterRules() {
    auto manager = filterListManager_;
    return runtime::offload<std::vector<std::string>>([manager] {
        std::vector<std::string> texts;
        for (const auto& rule : manager->getFilterRules(kMailFilterId)) texts.push_back(rule.ruleText);
        return texts;
    });
}

runtime::Task<std::vector<std::string>> MailRuleProviderImpl::enabledUserRules() {
    auto manager = filterListManager_;
    return runtime::offload<std::vector<std::string>>([manager] {
        std::vector<std::string> texts;
        for (const auto& rule : manager->getUserRules()) {
            if (rule.isEnabled) texts.push_back(rule.ruleText);
        }
        return texts;
    });
}

runtime::Task<bool> MailRulesetStorageAdapter::saveRuleset(std::string bytes) {
    auto storage = storage_;
    return runtime::offload<bool>([storage, bytes = std::move(bytes)] {
        return storage->saveFile(bytes, kMailRulesetFileName, std::string(kMailRulesetFileExtension));
    });
}

MailExtensionReloaderImpl::ReloadBlocker MailExtensionReloaderImpl::hostReload(
    std::shared_ptr<platform::ContentBlockerHost> host) {
    return [host]() -> runtime::Task<void> {
        return runtime::offload<void>([host] {
            auto failure = host->reloadContentBlocker(kMailBlockerBundleIdentifier);
            if (failure) {
                // The host returns a failure as a value; throwing it passes it through the task to
                // reload(), which logs it and answers false.
                throw ContentBlockerCallError(DomainError{platform::ContentBlockerError::kDomain, failure->code,
                                                          {{"NSLocalizedDescription", failure->message}}});
            }
        });
    };
}

runtime::Task<bool> MailExtensionReloaderImpl::reload() {
    try {
        runtime::Task<void> attempt = reloadBlocker_();
        co_await std::move(attempt);
        co_return true;
    } catch (const std::exception& e) {
        LogError(std::string("[Mail] Reload failed: ") + e.what());
    }
    co_return false;
}

std::pair<std::string, platform::ContentBlockerHost::Blocker> mailContentBlocker(
    const FileStorageProtocol& filtersStorage) {
    platform::ContentBlockerHost::Blocker blocker;
    // This must name the file saveRuleset() writes, and the key below must be the identifier
    // hostReload() passes; otherwise the reload would not reach this ruleset.
    blocker.ruleFile = filtersStorage.fileURL(kMailRulesetFileName, std::string(kMailRulesetFileExtension));
    return {kMailBlockerBundleIdentifier, blocker};
}

}  // namespace tessiva::app
