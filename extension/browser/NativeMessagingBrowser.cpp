/*
 * Presents the browser at the other end of the descriptors as page, tab and window objects that
 * hold only an id and turn their calls into JSON messages. run() reads on the calling thread, and
 * dispatch() turns each message into an entry point call or hands a reply to the question waiting
 * for it. ask() enters a question in pending_ under mutex_, sends it and suspends on a stream; a
 * reply, the time-out, an overflow or the end of the input takes the entry out and finishes that
 * stream. Whoever removes the entry is the one to finish it, and streams are finished outside the
 * lock.
 */
#include "extension/browser/NativeMessagingBrowser.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "shared/logger/Logger.h"
#include "shared/strings/JsonNesting.h"

namespace tessiva::extension {

using nlohmann::json;

namespace {

// Accepts 0 up to the signed 64-bit maximum. is_number_integer() holds for unsigned numbers too,
// so a larger id turns negative in the conversion and is refused like -1; a float such as 7.0 is
// refused as well.
std::optional<BrowserId> idOf(const json& value) {
    if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
    if (value.is_number_integer() && value.get<int64_t>() < 0) return std::nullopt;
    return value.get<BrowserId>();
}

std::optional<BrowserId> idField(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end()) return std::nullopt;
    return idOf(*it);
}

// A window's bounds as the browser reports them ({left, top, width, height}); none
// when any is missing, is no integer or the size is not positive.
std::optional<ScreenRect> boundsField(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_object()) return std::nullopt;
    int values[4];
    const char* names[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto value = it->find(names[i]);
        if (value == it->end() || !value->is_number_integer()) return std::nullopt;
        const int64_t number = value->get<int64_t>();
        // Keeps the cast to int in range. A left of -1200 passes, as a window may lie left of the
        // main screen, while a width of 0 is refused after the loop.
        if (number < -1000000 || number > 1000000) return std::nullopt;
        values[i] = static_cast<int>(number);
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return ScreenRect{values[0], values[1], values[2], values[3]};
}

// Holds no page state: each call goes to the browser. Two objects with the same id stand for the
// same page, so compare ids, not pointers. The shared pointer keeps the browser object alive as
// long as the page object.
class RemotePage final : public BrowserPage {
public:
    RemotePage(std::shared_ptr<NativeMessagingBrowser> browser, BrowserId id) : browser_(std::move(browser)), id_(id) {}
    BrowserId id() const override { return id_; }
    runtime::Task<std::optional<PageProperties>> properties() override {
        json question = {{"query", "pageProperties"}, {"page", id_}};
        json result = co_await browser_->query(std::move(question));
        // query() gives null both for a null result and for no reply, so a page the browser forgot
        // and a question that timed out both end here. An object without a text "url" still counts
        // as a known page, only without an address.
        if (!result.is_object()) co_return std::nullopt;
        PageProperties properties;
        if (auto url = result.find("url"); url != result.end() && url->is_string()) properties.url = *url;
        co_return properties;
    }
    void dispatchMessage(const std::string& name, std::optional<UserInfo> userInfo) override {
        json message = {{"type", "dispatch"}, {"page", id_}, {"name", name}};
        // Without user information the key is left out altogether, not sent as null.
        if (userInfo) message["userInfo"] = std::move(*userInfo);
        browser_->send(message);
    }
    // Goes through reloadPage() so that the reload observer hears of it too.
    void reload() override { browser_->reloadPage(id_); }

private:
    std::shared_ptr<NativeMessagingBrowser> browser_;
    BrowserId id_;
};

class RemoteTab final : public BrowserTab {
public:
    RemoteTab(std::shared_ptr<NativeMessagingBrowser> browser, BrowserId id) : browser_(std::move(browser)), id_(id) {}
    BrowserId id() const override { return id_; }
    // The coroutine reads browser_ again after the wait, so the caller must keep this tab object
    // alive until the task is done. The same holds for the coroutines of RemoteWindow.
    runtime::Task<std::shared_ptr<BrowserPage>> activePage() override {
        json question = {{"query", "activePage"}, {"tab", id_}};
        json result = co_await browser_->query(std::move(question));
        std::optional<BrowserId> page = result.is_object() ? idField(result, "page") : std::nullopt;
        co_return page ? browser_->page(*page) : nullptr;
    }

private:
    std::shared_ptr<NativeMessagingBrowser> browser_;
    BrowserId id_;
};

// Addressed by its window's id, since the messages give a toolbar item no id of its own.
class RemoteToolbarItem final : public ToolbarItem {
public:
    RemoteToolbarItem(std::shared_ptr<NativeMessagingBrowser> browser, BrowserId window)
        : browser_(std::move(browser)), window_(window) {}
    void setImage(ToolbarImage image) override {
        browser_->send({{"type", "setToolbarImage"}, {"window", window_}, {"image", image == ToolbarImage::on ? "on" : "off"}});
    }

private:
    std::shared_ptr<NativeMessagingBrowser> browser_;
    BrowserId window_;
};

class RemoteWindow final : public BrowserWindow {
public:
    RemoteWindow(std::shared_ptr<NativeMessagingBrowser> browser, BrowserId id) : browser_(std::move(browser)), id_(id) {}
    BrowserId id() const override { return id_; }
    runtime::Task<std::shared_ptr<BrowserTab>> activeTab() override {
        json question = {{"query", "activeTab"}, {"window", id_}};
        json result = co_await browser_->query(std::move(question));
        std::optional<BrowserId> tab = result.is_object() ? idField(result, "tab") : std::nullopt;
        co_return tab ? browser_->tab(*tab) : nullptr;
    }
    runtime::Task<ToolbarItemAnswer> toolbarItem() override {
        json question = {{"query", "toolbarItem"}, {"window", id_}};
        // Uses ask() and not query() to keep two cases apart: nothing means the browser did not
        // reply, while an answer holding a null item means it replied that the window has none.
        std::optional<json> result = co_await browser_->ask(std::move(question));
        if (!result) co_return std::nullopt;
        const bool available = result->is_object() && result->value("available", false);
        co_return ToolbarItemAnswer(available ? std::make_shared<RemoteToolbarItem>(browser_, id_) : nullptr);
    }
    runtime::Task<std::shared_ptr<BrowserTab>> openTab(std::string url, bool makeActiveIfPossible) override {
        json question = {{"query", "openTab"}, {"window", id_}, {"url", std::move(url)}, {"active", makeActiveIfPossible}};
        json result = co_await browser_->query(std::move(question));
        std::optional<BrowserId> tab = result.is_object() ? idField(result, "tab") : std::nullopt;
        // Null covers a refusal as well as a missing reply, so null does not prove that no tab was
        // opened.
        co_return tab ? browser_->tab(*tab) : nullptr;
    }

private:
    std::shared_ptr<NativeMessagingBrowser> browser_;
    BrowserId id_;
};

const char* describe(ReadFrame::Status status) {
    switch (status) {
        case ReadFrame::Status::tooLarge: return "frame above the limit";
        case ReadFrame::Status::truncated: return "input ended inside a frame";
        case ReadFrame::Status::readError: return "read error";
        default: return "end of input";
    }
}

// Builds the text for both overflows_.log() and overflows_.end(), so the two calls pass the same
// string.
std::string overflowText(size_t bound) {
    return "Native messaging: more than " + std::to_string(bound) +
           " questions wait for the browser's reply; the oldest go unanswered";
}

}  // namespace

std::shared_ptr<NativeMessagingBrowser> NativeMessagingBrowser::make(int inputFd, int outputFd,
                                                                     std::shared_ptr<runtime::Clock> clock,
                                                                     runtime::Clock::Duration replyTimeout,
                                                                     size_t maxPending) {
    // The object must be owned by a shared_ptr, as page(), tab(), window() and ask() take shared
    // or weak pointers to it. The bound is at least 1: with 0, ask() would drop each question
    // right after entering it.
    return std::shared_ptr<NativeMessagingBrowser>(
        new NativeMessagingBrowser(inputFd, outputFd, std::move(clock), replyTimeout, std::max<size_t>(maxPending, 1)));
}

std::shared_ptr<BrowserPage> NativeMessagingBrowser::page(BrowserId id) {
    return std::make_shared<RemotePage>(shared_from_this(), id);
}
std::shared_ptr<BrowserTab> NativeMessagingBrowser::tab(BrowserId id) {
    return std::make_shared<RemoteTab>(shared_from_this(), id);
}
std::shared_ptr<BrowserWindow> NativeMessagingBrowser::window(BrowserId id) {
    return std::make_shared<RemoteWindow>(shared_from_this(), id);
}

void NativeMessagingBrowser::send(const json& message) {
    // The writer's lock covers one frame, so chunks of two long messages sent at once may
    // alternate; the chunk id, drawn once per message, tells them apart. After a failed write the
    // remaining chunks are not tried. The caller is not told, so a question whose write failed
    // waits until it times out, is dropped or the input ends.
    for (const auto& frame : framesOf(message, nextChunkId_++)) {
        if (!writer_.write(frame)) {
            LogError("Native messaging: the browser no longer reads; message dropped");
            return;
        }
    }
}

runtime::Task<json> NativeMessagingBrowser::query(json question) {
    std::optional<json> result = co_await ask(std::move(question));
    co_return result ? std::move(*result) : json();
}

runtime::Task<std::optional<json>> NativeMessagingBrowser::ask(json question) {
    const uint64_t requestId = nextRequestId_++;
    // The copy put into pending_ and this one must share one channel: the reply is sent to the
    // copy while this coroutine waits on its own.
    runtime::AsyncStream<json> answer;
    std::vector<Pending> dropped;
    {
        std::lock_guard guard(mutex_);
        // Tested under the lock closePending() takes to set it, so no question can slip in after
        // the pending ones were collected.
        if (closed_) co_return std::nullopt;
        // A browser that never answers must not keep the question for ever.
        std::weak_ptr<NativeMessagingBrowser> weak = weak_from_this();
        // The timer holds a weak pointer and so does not keep the browser object alive. schedule()
        // must not run the callback inline, because expire() locks mutex_, which is held here. A
        // timer that fires at once on another thread waits for the lock and then finds the entry.
        auto timeout = clock_->schedule(replyTimeout_, [weak, requestId] {
            if (auto self = weak.lock()) self->expire(requestId);
        });
        pending_.emplace(requestId, Pending{answer, std::move(timeout)});
        // With a bound of 1024, the 1025th question makes the size 1025 and pushes out the entry
        // with the lowest id. The dropped ones are finished only after the lock is released, so
        // that nothing they wake runs under it.
        while (pending_.size() > maxPending_) {
            dropped.push_back(std::move(pending_.begin()->second));
            pending_.erase(pending_.begin());
        }
    }
    if (!dropped.empty()) overflows_.log(overflowText(maxPending_));
    for (auto& entry : dropped) {
        entry.timeout->cancel();
        entry.answer.finish();
    }
    question["type"] = "query";
    question["requestId"] = requestId;
    // Sent only after the entry is in pending_; otherwise the reading thread could receive the
    // reply first and find no question for it.
    send(question);
    // A stream that ends without a value means no reply. A reply whose result is null arrives as a
    // JSON null, which is a value.
    std::optional<json> result = co_await answer.next();
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
}

runtime::Task<std::shared_ptr<BrowserWindow>> NativeMessagingBrowser::activeWindow() {
    json question = {{"query", "activeWindow"}};
    json result = co_await query(std::move(question));
    std::optional<BrowserId> id = result.is_object() ? idField(result, "window") : std::nullopt;
    co_return id ? window(*id) : nullptr;
}

void NativeMessagingBrowser::setToolbarItemsNeedUpdate() { send({{"type", "toolbarItemsNeedUpdate"}}); }

void NativeMessagingBrowser::reloadPage(BrowserId page) {
    // Told before the message goes out, so the observer has run before the browser can act on the
    // reload.
    if (reloadObserver_) reloadObserver_();
    send({{"type", "reloadPage"}, {"page", page}});
}

void NativeMessagingBrowser::setSiteRulesState(const std::string& state, const json& catalog) {
    send({{"type", "siteRulesState"}, {"state", state}, {"catalog", catalog}});
}

void NativeMessagingBrowser::closePending() {
    std::map<uint64_t, Pending> pending;
    {
        std::lock_guard guard(mutex_);
        // Never reset: from here on ask() returns nothing at once. The entries are swapped out so
        // that they can be finished without the lock.
        closed_ = true;
        pending.swap(pending_);
    }
    for (auto& [id, entry] : pending) {
        entry.timeout->cancel();
        entry.answer.finish();
    }
}

void NativeMessagingBrowser::warn(const std::string& text) { LogWarn(text); }

void NativeMessagingBrowser::expire(uint64_t requestId) {
    runtime::AsyncStream<json> answer;
    bool allAnswered = false;
    {
        std::lock_guard guard(mutex_);
        auto it = pending_.find(requestId);
        // The reply, an overflow or the closing was faster and has taken the entry; whoever erases
        // it first under the lock settles the question.
        if (it == pending_.end()) return;
        answer = it->second.answer;
        pending_.erase(it);
        // Read under the lock, used after it. An empty map ends the overflow burst, so a later
        // overflow counts as a new one.
        allAnswered = pending_.empty();
    }
    if (allAnswered) overflows_.end(overflowText(maxPending_));
    LogWarn("Native messaging: no reply to question " + std::to_string(requestId) + " in time; it goes unanswered");
    answer.finish();
}

size_t NativeMessagingBrowser::pendingCount() {
    std::lock_guard guard(mutex_);
    return pending_.size();
}

// Blocks in reader_.next() between messages, and the entry points are called on this same thread.
// A skipped message does not end the loop; the end of the input or broken framing does, and both
// close the pending questions first.
int NativeMessagingBrowser::run(ExtensionEntryPoints& entryPoints) {
    size_t sinceBarrier = 0;
    for (;;) {
        ReadFrame frame = reader_.next();
        if (frame.status == ReadFrame::Status::endOfInput) {
            LogInfo("Native messaging: the browser closed the connection");
            closePending();
            return 0;
        }
        // Frames carry no marker to search for, so after a broken one the start of the next cannot
        // be found and reading has to stop.
        if (frame.status != ReadFrame::Status::message) {
            std::string reason = describe(frame.status);
            if (frame.status == ReadFrame::Status::tooLarge) {
                reason += " (" + std::to_string(frame.declaredLength) + " bytes, at most " +
                          std::to_string(kMaxIncomingFrameBytes) + ")";
            }
            if (!frame.error.empty()) reason += ": " + frame.error;
            LogError("Native messaging: broken framing, " + reason + "; the host stops");
            closePending();
            return 1;
        }
        // Checked on the raw text, before the parser builds any nested value.
        if (!jsonNestingWithin(frame.body)) {
            LogError("Native messaging: skipped a message nested deeper than " + std::to_string(kMaxJsonNesting) +
                     " levels");
            continue;
        }
        json message = json::parse(frame.body, nullptr, false);
        if (message.is_discarded() || !message.is_object()) {
            LogError("Native messaging: skipped a message that is no JSON object");
            continue;
        }
        dispatch(message, entryPoints);
        // With barrierEvery_ at 3 the barrier runs after the 3rd, 6th and 9th dispatched message;
        // messages skipped above do not count. No reply is read while it runs, so the barrier must
        // not wait for work that needs one.
        if (barrier_ && ++sinceBarrier >= barrierEvery_) {
            sinceBarrier = 0;
            barrier_();
        }
    }
}

void NativeMessagingBrowser::dispatch(const json& message, ExtensionEntryPoints& entryPoints) {
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        LogError("Native messaging: skipped a message without a type");
        return;
    }
    const std::string& kind = type->get_ref<const std::string&>();
    auto skip = [&](const char* missing) {
        LogError("Native messaging: skipped \"" + kind + "\" without a valid \"" + missing + "\"");
    };
    if (kind == "reply") {
        auto requestId = idField(message, "requestId");
        if (!requestId) return skip("requestId");
        runtime::AsyncStream<json> answer;
        bool allAnswered = false;
        {
            std::lock_guard guard(mutex_);
            auto it = pending_.find(*requestId);
            // Ids are handed out from 1 upwards, so with nextRequestId_ at 5 a reply to 3 belongs
            // to a question once asked, while a reply to 9 matches none. A second reply to an
            // answered question counts as late too.
            if (it == pending_.end()) {
                // A question asked and given up (dropped or timed out) is answered late
                // by a browser that lags: expected under load, so said once a burst.
                if (*requestId < nextRequestId_.load()) {
                    lateReplies_.log("Native messaging: replies come after their questions were given up; they are ignored",
                                     clock_->now());
                    return;
                }
                LogError("Native messaging: skipped a reply to no pending question (" + std::to_string(*requestId) + ")");
                return;
            }
            answer = it->second.answer;
            // Called under mutex_, so cancel() must not wait for a running expire(), which needs
            // the same lock.
            it->second.timeout->cancel();
            pending_.erase(it);
            allAnswered = pending_.empty();
        }
        if (allAnswered) overflows_.end(overflowText(maxPending_));
        // A reply without "result" still counts as a reply: the question gets a JSON null, not
        // nothing.
        answer.send(message.contains("result") ? message.at("result") : json());
        answer.finish();
    } else if (kind == "message") {
        auto pageId = idField(message, "page");
        if (!pageId) return skip("page");
        auto name = message.find("name");
        if (name == message.end() || !name->is_string()) return skip("name");
        std::optional<UserInfo> userInfo;
        // A null "userInfo" is treated as absent; any other value that is no object makes the
        // whole message be skipped.
        if (auto info = message.find("userInfo"); info != message.end() && !info->is_null()) {
            if (!info->is_object()) return skip("userInfo");
            userInfo = *info;
        }
        entryPoints.messageReceived(*name, page(*pageId), std::move(userInfo));
    } else if (kind == "blockedResources") {
        auto pageId = idField(message, "page");
        if (!pageId) return skip("page");
        auto blocker = message.find("contentBlocker");
        if (blocker == message.end() || !blocker->is_string()) return skip("contentBlocker");
        auto urls = message.find("urls");
        if (urls == message.end() || !urls->is_array()) return skip("urls");
        std::vector<std::string> list;
        for (const auto& url : *urls) {
            // One entry that is no text rejects the whole report, so the entry point never gets a
            // partial list.
            if (!url.is_string()) return skip("urls");
            list.push_back(url.get<std::string>());
        }
        entryPoints.blockedResources(*blocker, list, page(*pageId));
    } else if (kind == "navigate") {
        auto pageId = idField(message, "page");
        if (!pageId) return skip("page");
        std::optional<std::string> url;
        // An address that is missing or no text does not skip the message; the navigation is
        // reported without one.
        if (auto it = message.find("url"); it != message.end() && it->is_string()) url = *it;
        entryPoints.pageWillNavigate(page(*pageId), std::move(url));
    } else if (kind == "pageClosed") {
        auto pageId = idField(message, "page");
        if (!pageId) return skip("page");
        entryPoints.pageClosed(page(*pageId));
    } else if (kind == "validateToolbarItem") {
        auto windowId = idField(message, "window");
        if (!windowId) return skip("window");
        auto requestId = idField(message, "requestId");
        if (!requestId) return skip("requestId");
        std::weak_ptr<NativeMessagingBrowser> weak = weak_from_this();
        const uint64_t id = *requestId;
        // The handler may answer after this call has returned, and does nothing once the browser
        // object is gone. `id` is the browser's own request number, sent back unchanged and
        // unrelated to nextRequestId_.
        entryPoints.validateToolbarItem(window(*windowId), [weak, id](bool enabled, std::string badgeText) {
            if (auto self = weak.lock()) {
                self->send({{"type", "toolbarValidation"}, {"requestId", id}, {"enabled", enabled},
                            {"badgeText", std::move(badgeText)}});
            }
        });
    } else if (kind == "popover" && popoverRequested_) {
        auto windowId = idField(message, "window");
        if (!windowId) return skip("window");
        // Missing or malformed bounds do not stop the request; the handler then gets none. Without
        // a handler, "popover" falls through to the unknown types below.
        popoverRequested_(*windowId, boundsField(message, "bounds"));
    } else {
        LogError("Native messaging: skipped a message of unknown type \"" + kind + "\"");
    }
}

}  // namespace tessiva::extension
