/*
 * Answers a page's rules request with what the engine finds for its address. The message name is
 * checked first, then the settings decide whether the engine is asked at all, and the reply goes
 * back to the same page. An empty JSON object is the internal sign for "nothing": from the lookup
 * it turns into four empty lists, from the whole answer it means that no message is sent.
 */
#include "extension/host/AdvancedBlockerHandler.h"

#include "app/core/urlschemes/UrlComponents.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

using nlohmann::json;

namespace {

// Names both the request and the reply.
constexpr const char* kRequestRules = "requestRules";

// A missing key and a value of another type both give the fallback, so a malformed message does
// not throw here.
std::string textOr(const UserInfo& info, const char* key, std::string fallback) {
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

bool isVerbose() { return Logger::shared().logLevel() == LogLevel::debug; }

}  // namespace

bool isParsableAddress(const std::string& text) {
    if (text.empty()) return false;
    // Read as unsigned, so bytes of non-ASCII text are 0x80 or more and are refused; such
    // characters have to arrive percent-encoded.
    for (unsigned char c : text) {
        // What the browser's parser refuses unescaped.
        if (c <= 0x20 || c >= 0x7F) return false;
        if (c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' ||
            c == '}') {
            return false;
        }
    }
    return app::UrlComponents::parse(text).has_value();
}

json rulesPayload(engine::WebExtension& webExtension, const std::string& pageUrl,
                  const std::optional<std::string>& topUrl) {
    // Only a view of the caller's string, which outlives the lookup.
    std::optional<std::string_view> top;
    if (topUrl) top = *topUrl;
    auto configuration = webExtension.lookup(pageUrl, top);
    if (!configuration) return json::object();
    json scriptlets = json::array();
    for (const auto& scriptlet : configuration->scriptlets) {
        scriptlets.push_back({{"name", scriptlet.name}, {"args", scriptlet.args}});
    }
    return {{"css", configuration->css},
            {"extendedCss", configuration->extendedCss},
            {"js", configuration->js},
            {"scriptlets", std::move(scriptlets)}};
}

json emptyRulesPayload() {
    return {{"css", json::array()}, {"extendedCss", json::array()}, {"js", json::array()}, {"scriptlets", json::array()}};
}

json processScriptMessageAndGetResponseUserInfo(engine::WebExtension& webExtension, const UserInfo& userInfo,
                                                 bool rulesOn) {
    const std::string requestId = textOr(userInfo, "requestId", "");
    const std::string url = textOr(userInfo, "url", "");
    // Stays 0 when the field is missing or not an integer, and is sent back either way.
    int64_t requestedAt = 0;
    if (auto it = userInfo.find("requestedAt"); it != userInfo.end() && it->is_number_integer()) {
        requestedAt = it->get<int64_t>();
    }
    if (!isParsableAddress(url)) return json::object();
    std::optional<std::string> topUrl;
    // An unusable top address is dropped and the lookup goes on without it, whereas an unusable
    // page address above ends the request.
    if (auto it = userInfo.find("topUrl"); it != userInfo.end() && it->is_string() && isParsableAddress(*it)) {
        topUrl = it->get<std::string>();
    }
    json payload = rulesOn ? rulesPayload(webExtension, url, topUrl) : json::object();
    // An answer even when the page gets nothing: the browser drops what it kept for the site.
    if (payload.empty()) payload = emptyRulesPayload();
    json answer = {{"requestId", requestId},
                   {"payload", std::move(payload)},
                   {"requestedAt", requestedAt},
                   {"verbose", isVerbose()}};
    // The level is tested first so that the whole payload is turned into text only when it will be
    // logged.
    if (Logger::shared().passes(LogLevel::debug)) LogDebug("Payload: " + answer.dump());
    return answer;
}

void AdvancedBlockerHandlerImpl::messageReceived(const std::string& name, const std::shared_ptr<BrowserPage>& page,
                                                 const UserInfo& userInfo) {
    LogDebug("AdvancedBlocking received a message: " + name);
    if (name != kRequestRules) {
        LogInfo("Prevent advanced rules dispatching for some reasons.");
        return;
    }
    // Both settings have to be on. Otherwise the request still goes on and gets empty lists.
    const bool rulesOn = sharedSettingsStorage_->protectionEnabled() && sharedSettingsStorage_->advancedRules();
    if (!rulesOn) LogInfo("Prevent advanced rules dispatching for some reasons.");
    json answer = processScriptMessageAndGetResponseUserInfo(*webExtension_, userInfo, rulesOn);
    // Empty only when the page address was unusable; a page without rules still has an answer with
    // its request id.
    if (answer.empty()) return;
    page->dispatchMessage(kRequestRules, std::move(answer));
}

}  // namespace tessiva::extension
