#include "extension/events/RunningAppStream.h"

#include <mutex>

#include "shared/monitors/InotifySource.h"

namespace tessiva::extension {

namespace {

// One subscriber's observation: probes on folder events and on every poll, and sends
// a state only when it differs from the last one sent.
class Observation final : public std::enable_shared_from_this<Observation> {
public:
    Observation(runtime::AsyncStream<bool> values, std::function<bool()> isRunning,
                std::shared_ptr<runtime::Clock> clock)
        : values_(std::move(values)), isRunning_(std::move(isRunning)), clock_(std::move(clock)) {}

    ~Observation() {
        {
            std::lock_guard guard(mutex_);
            stopped_ = true;
            if (poll_) poll_->cancel();
        }
        // Joins the watcher's thread before the members it uses go.
        watcher_.reset();
        values_.finish();
    }

    void start(const std::filesystem::path& folder) {
        check();
        // The handler runs on the watcher's own thread, which the destructor joins
        // before anything it touches is gone.
        watcher_ = std::make_unique<InotifySource>([this](int, FileSystemEvent) { check(); });
        int error = 0;
        if (watcher_->isValid()) watcher_->addWatch(folder.string(), error, true);
        // A state that changed while the watch was being set up.
        check();
        schedulePoll();
    }

private:
    void schedulePoll() {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        poll_ = clock_->schedule(LiveRunningAppStream::kPollInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->check();
                self->schedulePoll();
            }
        });
    }

    // The probe runs under the lock, so that two checks never send their states out of
    // order.
    void check() {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        const bool running = isRunning_();
        if (last_ && *last_ == running) return;
        last_ = running;
        if (!values_.send(running)) stopped_ = true;
    }

    runtime::AsyncStream<bool> values_;
    std::function<bool()> isRunning_;
    std::shared_ptr<runtime::Clock> clock_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::optional<bool> last_;
    std::shared_ptr<runtime::TimerHandle> poll_;
    std::unique_ptr<InotifySource> watcher_;
};

}  // namespace

LiveRunningAppStream::LiveRunningAppStream(std::filesystem::path lockFile, std::function<bool()> isRunning,
                                           std::shared_ptr<runtime::Clock> clock)
    : lockFile_(std::move(lockFile)), isRunning_(std::move(isRunning)), clock_(std::move(clock)) {}

RunningStates LiveRunningAppStream::runningStates() {
    runtime::AsyncStream<bool> values;
    auto observation = std::make_shared<Observation>(values, isRunning_, clock_);
    observation->start(lockFile_.parent_path());
    return RunningStates(std::move(values), std::move(observation));
}

}  // namespace tessiva::extension
