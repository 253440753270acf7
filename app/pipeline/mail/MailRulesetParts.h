#pragma once

#include <functional>
#include <memory>

#include "app/pipeline/mail/MailRuleset.h"
#include "app/storage/folders/FileStorage.h"
#include "flm/client/FLMProtocol.h"
#include "platform/contentblocker/ContentBlockerHost.h"

namespace tessiva::app {

class MailRuleProviderImpl final : public MailRuleProvider {
public:
    explicit MailRuleProviderImpl(std::shared_ptr<flm::FLMProtocol> filterListManager)
        : filterListManager_(std::move(filterListManager)) {}
    runtime::Task<std::vector<std::string>> mailFilterRules() override;
    runtime::Task<std::vector<std::string>> enabledUserRules() override;

private:
    std::shared_ptr<flm::FLMProtocol> filterListManager_;
};

// Saves the ruleset as "blocking-content-rules-mail.json" of the filters file storage.
class MailRulesetStorageAdapter final : public MailRulesetStorage {
public:
    explicit MailRulesetStorageAdapter(std::shared_ptr<FileStorageProtocol> storage) : storage_(std::move(storage)) {}
    runtime::Task<bool> saveRuleset(std::string bytes) override;

private:
    std::shared_ptr<FileStorageProtocol> storage_;
};

class MailExtensionReloaderImpl final : public MailExtensionReloader {
public:
    // Throws on failure.
    using ReloadBlocker = std::function<runtime::Task<void>()>;

    // Compiles the Mail blocker's ruleset through the content-blocker host, under the
    // Mail blocker's identifier.
    static ReloadBlocker hostReload(std::shared_ptr<platform::ContentBlockerHost> host);

    explicit MailExtensionReloaderImpl(ReloadBlocker reloadBlocker) : reloadBlocker_(std::move(reloadBlocker)) {}
    runtime::Task<bool> reload() override;

private:
    ReloadBlocker reloadBlocker_;
};

// The host's entry for the Mail blocker: its ruleset file in `filtersStorage`.
std::pair<std::string, platform::ContentBlockerHost::Blocker> mailContentBlocker(
    const FileStorageProtocol& filtersStorage);

}  // namespace tessiva::app
