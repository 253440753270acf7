/*
 * Turns the browser's callbacks into work for the services and actors. messageReceived picks a
 * branch by message name, starts a pool task for what has to wait, and hands names it does not
 * know to the advanced blocker handler. blockedResources feeds the counting actors and asks for a
 * throttled toolbar refresh, while a navigation resets the page's counts and refreshes the toolbar
 * directly. The page id ties these together: picker sessions and counts both go by it, and
 * navigation and closing end the session before they touch the counts.
 */
#include "extension/principal/SafariExtensionHandler.h"

#include <sstream>

#include "extension/host/ExtensionSafariApiClientErrorCode.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

using nlohmann::json;

namespace {

// The task is not kept, so nobody here waits for it or sees its result. The coroutines started
// this way are static and own their arguments, because the handler may be gone before they finish.
void start(runtime::Task<void> task) { runtime::spawn(runtime::poolExecutor(), std::move(task)); }

}  // namespace

SafariExtensionHandler::SafariExtensionHandler(HandlerServices services) : services_(std::move(services)) {
    // The throttle's callback holds the application weakly: a refresh that fires late neither
    // keeps it alive nor touches it once it is gone.
    std::weak_ptr<SafariApp> app = services_.safariApp;
    toolbarThrottler_ = services_.actors.makeThrottle([app] {
        if (auto safariApp = app.lock()) safariApp->setToolbarItemsNeedUpdate();
    });
}

SafariExtensionHandler::~SafariExtensionHandler() {
    if (toolbarThrottler_) toolbarThrottler_->reset();
    std::ostringstream self;
    self << "SafariExtensionHandler(" << static_cast<const void*>(this) << ")";
    LogDebug(self.str() + " deinited");
}

// Searches the types by bundle identifier. The advanced type is left out, so blockedResources
// treats a report with its identifier as unknown and drops it with a warning.
std::optional<app::SafariBlockerType> SafariExtensionHandler::blockerType(const std::string& identifier) {
    for (app::SafariBlockerType type : app::allSafariBlockerTypes()) {
        if (type != app::SafariBlockerType::advanced && app::bundleIdentifier(type) == identifier) return type;
    }
    return std::nullopt;
}

runtime::Task<void> SafariExtensionHandler::logReceived(std::string name, std::shared_ptr<BrowserPage> page,
                                                        std::string userInfo) {
    std::optional<PageProperties> properties = co_await page->properties();
    const std::string address = properties && properties->url ? *properties->url : "nil";
    LogDebug("The extension received a message \"" + name + "\" from a script injected into (" + address +
             ") with userInfo (" + userInfo + ")");
}

void SafariExtensionHandler::messageReceived(const std::string& name, std::shared_ptr<BrowserPage> page,
                                             std::optional<UserInfo> userInfo) {
    // Checked first so that, with debug messages off, a message costs neither the dump nor the
    // request for the page's properties.
    if (Logger::shared().passes(LogLevel::debug)) {
        start(logReceived(name, page, userInfo ? userInfo->dump() : "{}"));
    }
    // A missing payload, or one that is not an object, such as an array, becomes an empty object,
    // so the lookups below simply find no key.
    const UserInfo info = userInfo && userInfo->is_object() ? *userInfo : json::object();
    if (name == "blockElementPong") {
        page->dispatchMessage("blockElement", std::nullopt);
    } else if (name == "ruleResponse") {
        // A rule that is missing or not a string still goes through the session check and the log,
        // but is not sent on.
        auto rule = info.find("rule");
        std::string shown = "nil";
        if (rule != info.end()) shown = rule->is_string() ? rule->get<std::string>() : rule->dump();
        // A page could send any rule at any time: only the one answer to a picker
        // session that the user started for this page reaches the user rules.
        std::optional<std::string> pageUrl = services_.pickerSessions ? services_.pickerSessions->accept(page->id())
                                                                      : std::nullopt;
        if (!pageUrl) {
            LogWarn("Dropped a rule from a page without an open element-picker session: " + shown);
            return;
        }
        LogInfo("Try to add rule to user rules: " + shown);
        // The main application takes the rule only for the site the picker ran on.
        if (rule != info.end() && rule->is_string()) {
            start(addRule(services_.safariApi, rule->get<std::string>(), std::move(*pageUrl)));
        }
    } else if (name == "getBrakvelExtraData") {
        start(processBrakvelExtra(services_, page, info));
    } else if (name == "addFilterSubscription") {
        auto url = info.find("url");
        if (url != info.end() && url->is_string()) {
            start(subscribe(services_.appDiscovery, url->get<std::string>()));
        } else {
            LogWarn("Can't add filter subscription. Missing url");
        }
    } else {
        LogDebug("Received unknown message " + name + ". Try send to AdvancedBlocking");
        services_.advancedBlockerHandler->messageReceived(name, page, info);
    }
}

// The url comes from the picker session, not from the message. A failure ends in the log and the
// rule is not tried again.
runtime::Task<void> SafariExtensionHandler::addRule(std::shared_ptr<SafariApiInteractor> safariApi, std::string rule,
                                                    std::string pageUrl) {
    std::exception_ptr failure;
    try {
        co_await safariApi->addRule(rule, std::move(pageUrl));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) LogError("Can't add rule \"" + rule + "\". Error: " + describeError(failure));
}

runtime::Task<void> SafariExtensionHandler::subscribe(std::shared_ptr<MainAppDiscovery> discovery, std::string url) {
    std::exception_ptr failure;
    try {
        co_await discovery->subscribeCustomFilter(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) LogError("Can't start subscribe to custom filter. Error: " + describeError(failure));
}

// Works in order: the page's url, the state for that url, then the script text. A step that fails
// or says no ends the task with a log line and no message to the page. The services are copied in,
// so they last through the waits even if the handler is destroyed.
runtime::Task<void> SafariExtensionHandler::processBrakvelExtra(HandlerServices services,
                                                                std::shared_ptr<BrowserPage> page, UserInfo userInfo) {
    std::optional<PageProperties> properties = co_await page->properties();
    if (!properties || !properties->url) {
        LogError("Invalid page for Brakvel Extra");
        co_return;
    }
    bool active = false;
    std::exception_ptr failure;
    try {
        active = co_await services.safariApi->getExtraState(*properties->url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The main program away (quit, restarting) is expected: its return is logged.
        if (isLinkTimeout(failure)) {
            LogDebug("No companion script: the main application is out of reach");
        } else {
            LogError("Error getExtraState: " + describeError(failure));
        }
        co_return;
    }
    if (!active) {
        LogDebug("Brakvel extra is inactive");
        co_return;
    }
    const std::optional<std::string>& script = services.companionScript->text();
    if (!script) {
        LogError("Can't find or read script in bundle");
        co_return;
    }
    auto requestId = userInfo.find("requestId");
    // The list becomes a JSON object because each entry is a pair that starts with a string.
    // requestId goes back with the JSON type it came with, number or string alike; without one it
    // is an empty string.
    json answer = {{"script", *script},
                   {"verbose", Logger::shared().logLevel() == LogLevel::debug},
                   {"requestId", requestId != userInfo.end() ? *requestId : json("")}};
    page->dispatchMessage("brakvelExtraData", std::move(answer));
}

void SafariExtensionHandler::blockedResources(const std::string& identifier, const std::vector<std::string>& urls,
                                              std::shared_ptr<BrowserPage> page) {
    // An empty report stops before the identifier is looked at, so it logs nothing and asks for no
    // refresh.
    if (urls.empty()) return;
    std::optional<app::SafariBlockerType> type = blockerType(identifier);
    if (!type) {
        LogWarn("Unknown content blocker identifier: " + identifier);
        return;
    }
    LogDebug("Content blocker " + std::string(app::rawValue(*type)) + " blocked " + std::to_string(urls.size()) +
             " resource(s)");
    // The browser's page id: unique, so two pages never share counts.
    const BrowserId pageKey = page->id();
    services_.actors.recordTabStats(pageKey, urls, *type, page);
    services_.actors.recordDailyStats(pageKey, urls, *type);
    // One request per report, whatever the number of urls. The actors count in tasks of their own,
    // so the refresh may be asked for before the counts are in.
    toolbarThrottler_->request();
}

void SafariExtensionHandler::pageWillNavigate(std::shared_ptr<BrowserPage> page, std::optional<std::string> url) {
    // The picker's page is gone: a rule from the next one is not the user's pick.
    if (services_.pickerSessions) services_.pickerSessions->close(page->id());
    services_.actors.resetPage(page->id(), std::move(url));
    // A navigation shows at once, past the throttle.
    services_.safariApp->setToolbarItemsNeedUpdate();
}

// Unlike a navigation, closing asks for no toolbar refresh.
void SafariExtensionHandler::pageClosed(std::shared_ptr<BrowserPage> page) {
    LogDebug("Page " + std::to_string(page->id()) + " closed; its counts are forgotten");
    if (services_.pickerSessions) services_.pickerSessions->close(page->id());
    services_.actors.forgetPage(page->id());
}

void SafariExtensionHandler::validateToolbarItem(std::shared_ptr<BrowserWindow> window,
                                                 ToolbarValidationHandler handler) {
    services_.actors.validateToolbar(std::move(window), std::move(handler));
}

}  // namespace tessiva::extension
