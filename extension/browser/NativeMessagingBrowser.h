#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "extension/browser/Browser.h"
#include "extension/browser/NativeMessaging.h"
#include "extension/browser/ScreenRect.h"
#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/Clock.h"
#include "shared/logger/LogBursts.h"

namespace tessiva::extension {

// The browser as seen over native messaging on a pair of descriptors (the program's
// standard input and output). Messages from the browser become calls of the
// extension's entry points; the extension's questions to the browser go out with a
// request id and are answered by a "reply" carrying it. docs/extension-host.md lists
// the messages.
class NativeMessagingBrowser final : public Browser, public std::enable_shared_from_this<NativeMessagingBrowser> {
public:
    // A question the browser leaves unanswered this long gets no answer (null).
    static constexpr runtime::Clock::Duration kReplyTimeout = std::chrono::seconds(30);
    // At most this many questions wait for replies; a new one beyond it leaves the oldest
    // unanswered at once. A browser that sends validations and reports faster than it
    // answers would otherwise grow the host by every waiting task until the time-out.
    static constexpr size_t kMaxPending = 1024;

    static std::shared_ptr<NativeMessagingBrowser> make(int inputFd, int outputFd,
                                                        std::shared_ptr<runtime::Clock> clock = runtime::Clock::system(),
                                                        runtime::Clock::Duration replyTimeout = kReplyTimeout,
                                                        size_t maxPending = kMaxPending);

    // Reads and dispatches messages on the calling thread until the input ends (0) or
    // its framing breaks (1, logged). A message that is no JSON object, nests deeper
    // than any message of ours or lacks a field it needs is logged and skipped.
    // Pending questions then get no answer.
    int run(ExtensionEntryPoints& entryPoints);

    runtime::Task<std::shared_ptr<BrowserWindow>> activeWindow() override;
    void setToolbarItemsNeedUpdate() override;
    void setSiteRulesState(const std::string& state, const nlohmann::json& catalog) override;

    // Sends a message, in chunks when it is too long for one frame.
    void send(const nlohmann::json& message);
    // Asks the browser; the reply's "result", or null when the browser gave none.
    runtime::Task<nlohmann::json> query(nlohmann::json question);
    // The same, but nothing when the browser did not reply (the question was dropped,
    // timed out or the browser went away).
    runtime::Task<std::optional<nlohmann::json>> ask(nlohmann::json question);

    // Called on the reading thread after every `every` messages dispatched; it returns once
    // the work they started has been taken up. Each message starts tasks at once, so a
    // browser that sends faster than the host works would otherwise queue them without
    // end; this holds the reading back instead. Set before run().
    void setDispatchBarrier(size_t every, std::function<void()> barrier) {
        barrierEvery_ = every;
        barrier_ = std::move(barrier);
    }

    // Called with the window whose toolbar button was used ("popover") and that window's
    // bounds on the screen when the browser told them; set before run().
    using PopoverRequestHandler = std::function<void(BrowserId window, std::optional<ScreenRect> bounds)>;
    void setPopoverRequestHandler(PopoverRequestHandler handler) { popoverRequested_ = std::move(handler); }
    // Called whenever the host has a page reloaded (the browser then takes the keyboard
    // focus once the page has loaded); set before run().
    void setPageReloadObserver(std::function<void()> observer) { reloadObserver_ = std::move(observer); }
    // Has the browser load the page again.
    void reloadPage(BrowserId page);

    std::shared_ptr<BrowserPage> page(BrowserId id);
    std::shared_ptr<BrowserTab> tab(BrowserId id);
    std::shared_ptr<BrowserWindow> window(BrowserId id);

    // Questions still waiting for the browser's reply.
    size_t pendingCount();

private:
    struct Pending {
        runtime::AsyncStream<nlohmann::json> answer;
        std::shared_ptr<runtime::TimerHandle> timeout;
    };

    NativeMessagingBrowser(int inputFd, int outputFd, std::shared_ptr<runtime::Clock> clock,
                           runtime::Clock::Duration replyTimeout, size_t maxPending)
        : reader_(inputFd),
          writer_(outputFd),
          clock_(std::move(clock)),
          replyTimeout_(replyTimeout),
          maxPending_(maxPending),
          lateReplies_(warn, replyTimeout) {}
    static void warn(const std::string& text);
    void dispatch(const nlohmann::json& message, ExtensionEntryPoints& entryPoints);
    void closePending();
    void expire(uint64_t requestId);

    FrameReader reader_;
    FrameWriter writer_;
    std::atomic<uint64_t> nextRequestId_{1};
    std::atomic<uint64_t> nextChunkId_{1};
    std::mutex mutex_;
    bool closed_ = false;
    std::shared_ptr<runtime::Clock> clock_;
    runtime::Clock::Duration replyTimeout_;
    size_t maxPending_;
    // Request ids only grow: the first entry is the oldest question.
    std::map<uint64_t, Pending> pending_;
    // Dropping the oldest: one burst until the questions all got answers.
    LogBursts overflows_{warn};
    // Replies that came after their question was given up: one burst while they come
    // closer together than the reply time-out.
    LogBursts lateReplies_;
    PopoverRequestHandler popoverRequested_;
    std::function<void()> reloadObserver_;
    size_t barrierEvery_ = 0;
    std::function<void()> barrier_;
};

}  // namespace tessiva::extension
