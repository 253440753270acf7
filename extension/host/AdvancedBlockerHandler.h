#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "engine/WebExtension.h"
#include "extension/browser/Browser.h"

namespace tessiva::extension {

// Answers a page's request for the rules content blocking cannot express: style
// sheets, extended selectors, scripts and scriptlets. Every other message is ignored.
class AdvancedBlockerHandler {
public:
    virtual ~AdvancedBlockerHandler() = default;
    virtual void messageReceived(const std::string& name, const std::shared_ptr<BrowserPage>& page,
                                 const UserInfo& userInfo) = 0;
};

// The page's rules as the page script reads them ("css", "extendedCss", "js",
// "scriptlets"); an empty object when the engine has nothing for the page.
nlohmann::json rulesPayload(engine::WebExtension& webExtension, const std::string& pageUrl,
                            const std::optional<std::string>& topUrl);

// What a page without rules gets: four empty lists.
nlohmann::json emptyRulesPayload();

// The answer to a "requestRules" user information; an empty object when nothing is
// to be sent (no usable "url"). A page without rules, or with `rulesOn` false, gets
// four empty lists.
nlohmann::json processScriptMessageAndGetResponseUserInfo(engine::WebExtension& webExtension,
                                                          const UserInfo& userInfo, bool rulesOn = true);

// Whether the text parses as an absolute address the way the browser's own parser
// takes one.
bool isParsableAddress(const std::string& text);

class AdvancedBlockerHandlerImpl final : public AdvancedBlockerHandler {
public:
    AdvancedBlockerHandlerImpl(std::shared_ptr<engine::WebExtension> webExtension,
                               std::shared_ptr<app::SharedSettingsStorage> sharedSettingsStorage)
        : webExtension_(std::move(webExtension)), sharedSettingsStorage_(std::move(sharedSettingsStorage)) {}

    void messageReceived(const std::string& name, const std::shared_ptr<BrowserPage>& page,
                         const UserInfo& userInfo) override;

private:
    const std::shared_ptr<engine::WebExtension> webExtension_;
    const std::shared_ptr<app::SharedSettingsStorage> sharedSettingsStorage_;
};

}  // namespace tessiva::extension
