/*
 * Keeps one provider program in step with the stored configuration and publishes the resulting
 * status. Public calls post to a strand, where runs are started, stopped and ended; the mutex
 * covers only what other threads read or wait for. For each run one coroutine reads answers, one
 * writes calls and one waits for the process to end. However a run finishes, by stop, time limit
 * or broken conversation, it passes through ended(), which alone decides between a restart and a
 * final status. The tag of the last fetched prefilter outlives a run.
 */
#include "platform/urlfiltermanager/linux/ProviderSupervisor.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/paths/AtomicFile.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

std::string_view statusName(URLFilterManagerStatus status) {
    switch (status) {
        case URLFilterManagerStatus::invalid: return "invalid";
        case URLFilterManagerStatus::stopped: return "stopped";
        case URLFilterManagerStatus::starting: return "starting";
        case URLFilterManagerStatus::running: return "running";
        case URLFilterManagerStatus::stopping: return "stopping";
    }
    return "unknown";
}

std::string errorName(const std::optional<URLFilterManagerError>& error) {
    if (!error) return "none";
    return std::string(urlFilterManagerErrorCodeName(error->rawCode()).value_or("unknown"));
}

// The error a state file recorded, if it holds one.
std::optional<URLFilterManagerError> recordedError(const std::filesystem::path& file) {
    files::Bytes bytes;
    // A file that cannot be read, such as one not yet written, means no recorded error and is not
    // logged.
    if (files::readWholeFile(file, bytes, 4096)) return std::nullopt;
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) {
        LogWarn(fmt::format("URL-filter state file {} is damaged; no last disconnect error", file.string()));
        return std::nullopt;
    }
    auto error = json.find("lastDisconnectError");
    // writeState() stores null when there is no error, which ends here as well.
    if (error == json.end() || !error->is_number_integer()) return std::nullopt;
    return URLFilterManagerError(error->get<int>());
}

}  // namespace

// The state of one started program, touched on the strand only. Coroutines and timer callbacks
// share it, so it can outlive its time as current_; that is why they check `ended` before acting.
struct ProviderSupervisor::Run {
    std::unique_ptr<ProviderProcess> process;
    runtime::AsyncStream<std::string> outbox;
    // Ids count up across all calls of a run: start gets 1, the first fetch 2, a timed fetch 3, a
    // stop after that 4.
    std::int64_t nextId = 1;
    std::int64_t startId = 0;
    std::int64_t stopId = 0;
    bool stopRequested = false;
    // Set when the configuration is enabled again while the program is still stopping.
    bool restartAfterStop = false;
    bool ended = false;
    // The cause noted before a kill; without it ended() derives one from the status.
    std::optional<URLFilterManagerErrorCode> failure;
    std::set<std::int64_t> pendingFetches;
    std::shared_ptr<runtime::TimerHandle> startTimer, stopTimer, fetchTimer;

    void cancelTimers() {
        for (auto* timer : {&startTimer, &stopTimer, &fetchTimer}) {
            if (*timer) (*timer)->cancel();
            timer->reset();
        }
    }
    void send(std::string line) { outbox.send(std::move(line)); }
};

std::shared_ptr<ProviderSupervisor> ProviderSupervisor::make(std::filesystem::path stateFile, Locate locate,
                                                             std::shared_ptr<runtime::Clock> clock,
                                                             StatusListener listener) {
    return std::shared_ptr<ProviderSupervisor>(
        new ProviderSupervisor(std::move(stateFile), std::move(locate), std::move(clock), std::move(listener)));
}

ProviderSupervisor::ProviderSupervisor(std::filesystem::path stateFile, Locate locate,
                                       std::shared_ptr<runtime::Clock> clock, StatusListener listener)
    : stateFile_(std::move(stateFile)),
      locate_(std::move(locate)),
      clock_(std::move(clock)),
      listener_(std::move(listener)),
      strand_(runtime::makeStrand()),
      lastError_(recordedError(stateFile_)) {}

ProviderSupervisor::~ProviderSupervisor() = default;

URLFilterManagerStatus ProviderSupervisor::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::optional<URLFilterManagerError> ProviderSupervisor::lastDisconnectError() const {
    std::lock_guard guard(mutex_);
    return lastError_;
}

// The posted work holds a strong reference, so the supervisor lives until it has run. Calls take
// effect in the order they reach the strand.
void ProviderSupervisor::apply(std::optional<URLFilterConfiguration> stored, bool mayStart) {
    asio::post(strand_, [self = shared_from_this(), stored = std::move(stored), mayStart]() mutable {
        self->applyOnStrand(std::move(stored), mayStart);
    });
}

void ProviderSupervisor::fetchPrefilterNow() {
    asio::post(strand_, [self = shared_from_this()] {
        // Dropped without a trace unless the provider is running; sendFetch() checks that.
        if (self->current_) self->sendFetch(*self->current_);
    });
}

void ProviderSupervisor::forgetPrefilterTag() {
    // The next fetch then goes out without a tag. A fetch already sent is unaffected, and its
    // answer may set a tag again.
    asio::post(strand_, [self = shared_from_this()] { self->heldTag_.reset(); });
}

// Blocks until no program is left, so it must not be called on the strand, which has to do the
// work awaited here. It asks for a stop, waits up to the limit, then kills and waits for the reap.
void ProviderSupervisor::shutdown() {
    asio::post(strand_, [self = shared_from_this()] {
        // Set first, so that neither a later apply() nor ended() starts another program.
        self->shuttingDown_ = true;
        if (self->current_ && !self->current_->stopRequested) self->requestStop(self->current_, ProviderStopReason::none);
        std::lock_guard guard(self->mutex_);
        self->shutdownReached_ = true;
        self->runEnded_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // A start posted before this call may not have run yet: only once the strand has
    // reached the shutdown does `running_` tell whether a program is alive.
    runEnded_.wait(lock, [this] { return shutdownReached_; });
    // The program's own shutdown, not a test's wait: real time bounds it.
    if (runEnded_.wait_for(lock, kStopTimeLimit, [this] { return !running_; })) return;
    lock.unlock();
    asio::post(strand_, [self = shared_from_this()] {
        if (self->current_) {
            LogWarn("URL-filter provider did not end at shutdown; killed");
            self->current_->process->kill();
        }
    });
    lock.lock();
    // No limit is needed after SIGKILL: awaitEnd() reaps the program and ended() clears running_.
    runEnded_.wait(lock, [this] { return !running_; });
}

// Compares the wanted state with the current run. No configuration leads to invalid, a disabled
// one to stopped, and an enabled one to a start if mayStart allows it. With a run alive, the final
// status is left to ended().
void ProviderSupervisor::applyOnStrand(std::optional<URLFilterConfiguration> stored, bool mayStart) {
    if (shuttingDown_) return;
    desired_ = stored;
    if (!stored || !stored->enabled) {
        if (current_) {
            // Disabling during a stop also withdraws a restart queued earlier, so the sequence
            // disable, enable, disable ends stopped.
            current_->restartAfterStop = false;
            if (!current_->stopRequested) {
                requestStop(current_, stored ? ProviderStopReason::disabled : ProviderStopReason::removed);
            }
        } else {
            publish(stored ? URLFilterManagerStatus::stopped : URLFilterManagerStatus::invalid, lastDisconnectError());
        }
        return;
    }
    if (current_) {
        // Two programs never run side by side: the new start waits for the old one to be reaped. A
        // run that is not stopping simply goes on, and the changed configuration is only
        // remembered in desired_.
        if (current_->stopRequested) current_->restartAfterStop = true;
        return;
    }
    if (mayStart) {
        start(*stored);
    } else {
        publish(URLFilterManagerStatus::stopped, lastDisconnectError());
    }
}

void ProviderSupervisor::start(const URLFilterConfiguration& configuration) {
    const auto identifier = configuration.controlProviderBundleIdentifier.value_or("");
    const auto launch = locate_(identifier);
    // Checking first keeps a missing or non-executable program (extensionNotFound) apart from one
    // that fails while starting (extensionFailedToLoad).
    if (!launch || ::access(launch->program.c_str(), X_OK) != 0) {
        LogError(fmt::format("URL-filter provider {} not found{}", identifier,
                             launch ? " at " + launch->program.string() : std::string()));
        publish(URLFilterManagerStatus::stopped, URLFilterManagerError(URLFilterManagerErrorCode::extensionNotFound));
        return;
    }
    auto run = std::make_shared<Run>();
    try {
        run->process = std::make_unique<ProviderProcess>(*launch, strand_);
    } catch (const std::system_error& error) {
        LogError(fmt::format("URL-filter provider {} cannot be started: {}", launch->program.string(), error.what()));
        publish(URLFilterManagerStatus::stopped, URLFilterManagerError(URLFilterManagerErrorCode::extensionFailedToLoad));
        return;
    }
    current_ = run;
    {
        std::lock_guard guard(mutex_);
        // Set as soon as the process exists, because shutdown() relies on it to know whether there
        // is something to wait for.
        running_ = true;
    }
    LogInfo(fmt::format("URL-filter provider {} started, pid {}", launch->program.string(), run->process->pid()));
    std::weak_ptr<ProviderSupervisor> weak = weak_from_this();
    // All three share the run and hold the supervisor weakly, so a program that stays silent does
    // not keep the supervisor alive.
    runtime::spawn(strand_, readAnswers(weak, run), [](std::exception_ptr) {});
    runtime::spawn(strand_, writeCalls(weak, run), [](std::exception_ptr) {});
    runtime::spawn(strand_, awaitEnd(weak, run), [](std::exception_ptr) {});
    run->startId = run->nextId++;
    run->send(providerStartCall(run->startId));
    run->startTimer = after(kStartTimeLimit, [run](ProviderSupervisor& self) {
        // The timer may fire just as the answer arrives, so the state is checked again.
        if (run->ended || run->stopRequested || self.status() != URLFilterManagerStatus::starting) return;
        LogError("URL-filter provider did not answer start within 10 s; stopping it");
        // Recorded before the kill, so the broken conversation that follows does not replace it.
        run->failure = URLFilterManagerErrorCode::extensionFailedToLoad;
        run->process->kill();
    });
    // The start answer and the start timer both act only in this status. The previous disconnect
    // error stays until the run ends.
    publish(URLFilterManagerStatus::starting, lastDisconnectError());
}

// Callers check stopRequested first, so a run gets one stop call. The end itself arrives later
// through ended().
void ProviderSupervisor::requestStop(const std::shared_ptr<Run>& run, ProviderStopReason reason) {
    run->stopRequested = true;
    run->stopId = run->nextId++;
    run->send(providerStopCall(run->stopId, reason));
    // Finishing after the stop call makes it the last line; writeCalls() then closes the program's
    // input.
    run->outbox.finish();
    if (run->startTimer) run->startTimer->cancel();
    if (run->fetchTimer) run->fetchTimer->cancel();
    LogInfo(fmt::format("URL-filter provider asked to stop, reason {}", static_cast<int>(reason)));
    // A program that ignores both the stop call and the end of its input is killed when this
    // fires.
    run->stopTimer = after(kStopTimeLimit, [run](ProviderSupervisor&) {
        if (run->ended) return;
        LogWarn("URL-filter provider did not end within 10 s of stop; killed");
        run->process->kill();
    });
    publish(URLFilterManagerStatus::stopping, lastDisconnectError());
}

void ProviderSupervisor::sendFetch(Run& run) {
    if (run.ended || run.stopRequested || status() != URLFilterManagerStatus::running) return;
    const auto id = run.nextId++;
    // Remembered so that handleLine() can tell a fetch answer from a stray one; several fetches
    // may be pending at once.
    run.pendingFetches.insert(id);
    run.send(providerFetchPrefilterCall(id, heldTag_));
}

// One-shot timer that arms itself again. The interval is read from desired_ at each arming, so a
// changed value counts from the next round. Fractions are cut: 90.7 waits 90 seconds, and 0.5 is
// under one second and arms nothing.
void ProviderSupervisor::armFetchTimer(const std::shared_ptr<Run>& run) {
    const double interval = desired_ ? desired_->prefilterFetchIntervalSeconds : 0;
    if (interval < 1) return;
    run->fetchTimer = after(std::chrono::seconds(static_cast<std::int64_t>(interval)), [run](ProviderSupervisor& self) {
        if (run->ended || run->stopRequested) return;
        // A tick sends a fetch even if an earlier one is still unanswered.
        self.sendFetch(*run);
        self.armFetchTimer(run);
    });
}

// Matches an answer to its call by id. A line that makes no sense is skipped with a warning and
// does not end the run.
void ProviderSupervisor::handleLine(Run& run, const std::string& line) {
    if (run.ended) return;
    const auto answer = parseProviderAnswer(line);
    if (!answer) {
        LogWarn(fmt::format("URL-filter provider sent a line that is no answer ({} bytes); skipped", line.size()));
        return;
    }
    if (answer->id == run.startId) {
        // A start answer that comes after a stop request, or a second one, must not bring the
        // status back to running.
        if (run.stopRequested || status() != URLFilterManagerStatus::starting) return;
        if (run.startTimer) run.startTimer->cancel();
        LogInfo("URL-filter provider is running");
        publish(URLFilterManagerStatus::running, lastDisconnectError());
        // Has to follow the publish, since sendFetch() sends nothing unless the status is running.
        sendFetch(run);
        // The timer callback needs shared ownership of the run, which current_ holds and the
        // reference does not.
        if (current_.get() == &run) armFetchTimer(current_);
        return;
    }
    // erase() gives 1 only for a pending id, so a repeated answer to the same fetch falls through
    // to the warning at the end.
    if (run.pendingFetches.erase(answer->id)) {
        if (answer->prefilter) {
            // Sent with the next fetch, also to a program started later, so that the provider can
            // answer that nothing changed.
            heldTag_ = answer->prefilter->tag;
            LogInfo(fmt::format("URL-filter provider fetched prefilter {}: {} bits, {} hashes", answer->prefilter->tag,
                                answer->prefilter->bitCount, answer->prefilter->hashCount));
        } else {
            LogInfo("URL-filter provider keeps its prefilter");
        }
        return;
    }
    if (answer->id == run.stopId) {
        LogDebug("URL-filter provider acknowledged stop");
        return;
    }
    LogWarn(fmt::format("URL-filter provider answered call {} that is not pending; skipped", answer->id));
}

// Called by the reader and the writer, possibly both for one failure. It only notes a cause and
// kills the program; status and error follow in ended().
void ProviderSupervisor::conversationBroken(Run& run, const std::string& why) {
    if (run.ended) return;
    // After a stop request the program closing its side is expected, so it is neither an error nor
    // a reason to kill.
    if (run.stopRequested) {
        LogDebug(fmt::format("URL-filter provider conversation ended: {}", why));
        return;
    }
    LogWarn(fmt::format("URL-filter provider conversation broken: {}", why));
    // The first cause wins: after a start timeout the end of file that follows leaves
    // extensionFailedToLoad in place.
    if (!run.failure) {
        run.failure = status() == URLFilterManagerStatus::starting ? URLFilterManagerErrorCode::extensionFailedToLoad
                                                                   : URLFilterManagerErrorCode::internalError;
    }
    run.process->kill();
}

// Runs once the process has been reaped. A crash is not answered with a restart; the status
// becomes stopped, and a later apply() with mayStart can start the program again.
void ProviderSupervisor::ended(const std::shared_ptr<Run>& run, int waitStatus) {
    run->ended = true;
    run->cancelTimers();
    run->outbox.finish();
    std::optional<URLFilterManagerError> error;
    // An end nobody asked for is an error even with exit code 0. The status still tells whether
    // the program had got past starting, so it is read before anything is published.
    if (!run->stopRequested) {
        error = URLFilterManagerError(run->failure.value_or(status() == URLFilterManagerStatus::starting
                                                                ? URLFilterManagerErrorCode::extensionFailedToLoad
                                                                : URLFilterManagerErrorCode::internalError));
    }
    const auto description = describeWaitStatus(waitStatus);
    if (error) {
        LogWarn(fmt::format("URL-filter provider {} {}; disconnect error {}", run->process->pid(), description,
                            errorName(error)));
    } else {
        LogInfo(fmt::format("URL-filter provider {} {}", run->process->pid(), description));
    }
    // Cleared before a restart, because start() puts the new run here.
    if (current_ == run) current_.reset();
    if (!shuttingDown_) {
        // Reached only after a requested stop, so the error is empty and the restart clears the
        // last one. Going straight to start() avoids publishing stopped in between.
        if (desired_ && desired_->enabled && run->restartAfterStop) {
            {
                std::lock_guard guard(mutex_);
                lastError_ = error;
            }
            start(*desired_);
        } else {
            publish(desired_ ? URLFilterManagerStatus::stopped : URLFilterManagerStatus::invalid, error);
        }
    }
    std::lock_guard guard(mutex_);
    // Computed after a possible restart, so a waiter in shutdown() is not let go while a new
    // program is alive.
    running_ = current_ != nullptr;
    runEnded_.notify_all();
}

// Stores status and error together under the mutex, then writes the file and tells the listener.
// Repeating the same pair does nothing; a new error alone reaches the file but not the listener.
void ProviderSupervisor::publish(URLFilterManagerStatus status, std::optional<URLFilterManagerError> error) {
    bool changed = false, errorChanged = false;
    {
        std::lock_guard guard(mutex_);
        changed = status_ != status;
        errorChanged = lastError_ != error;
        status_ = status;
        lastError_ = std::move(error);
    }
    if (!changed && !errorChanged) return;
    writeState();
    if (changed) {
        LogInfo(fmt::format("URL-filter status {}, last disconnect error {}", statusName(status),
                            errorName(lastDisconnectError())));
        // Called with the mutex released, so the listener may ask for status() without a deadlock.
        // The state file has been dealt with by then.
        listener_(status);
    }
}

// With nothing to report, the file holds {"status":"stopped","lastDisconnectError":null}. A failed
// write is logged and the supervisor goes on with its state in memory.
void ProviderSupervisor::writeState() const {
    nlohmann::ordered_json json;
    const auto error = lastDisconnectError();
    json["status"] = statusName(status());
    json["lastDisconnectError"] = error ? nlohmann::ordered_json(error->rawCode()) : nlohmann::ordered_json();
    if (auto failure = writeFileAtomically(stateFile_, json.dump() + "\n", 0600)) {
        LogError(fmt::format("URL-filter state file {} cannot be written: {}", stateFile_.string(), failure.message()));
    }
}

// The clock's callback only posts, so the work runs on the strand whatever thread the clock uses.
// Work already posted when the timer is cancelled still runs, so each callback checks the run's
// state itself.
std::shared_ptr<runtime::TimerHandle> ProviderSupervisor::after(std::chrono::seconds delay,
                                                                std::function<void(ProviderSupervisor&)> work) {
    std::weak_ptr<ProviderSupervisor> weak = weak_from_this();
    auto strand = strand_;
    return clock_->schedule(delay, [weak, strand, work = std::move(work)] {
        asio::post(strand, [weak, work] {
            if (auto self = weak.lock()) work(*self);
        });
    });
}

runtime::Task<void> ProviderSupervisor::readAnswers(std::weak_ptr<ProviderSupervisor> weak, std::shared_ptr<Run> run) {
    ProviderLineReader reader;
    std::vector<std::string> lines;
    std::string why;
    char buffer[8192];
    for (;;) {
        std::size_t count = 0;
        try {
            count = co_await run->process->channel().async_read_some(asio::buffer(buffer), asio::use_awaitable);
        } catch (const std::system_error& error) {
            why = error.code() == asio::error::eof ? "the program closed its output" : error.code().message();
        }
        if (!why.empty()) break;
        lines.clear();
        // A chunk may hold several lines or part of one; the reader keeps the rest for the next
        // read.
        const bool fits = reader.feed(std::string_view(buffer, count), lines);
        // Locked only between waits: a strong reference held across the read would keep the
        // supervisor alive as long as the program is silent.
        auto self = weak.lock();
        if (!self) co_return;
        // Lines completed ahead of an overlong one still count, so they are handled before the
        // loop ends.
        for (const auto& line : lines) self->handleLine(*run, line);
        if (!fits) {
            why = "a line over 64 KiB";
            break;
        }
    }
    if (auto self = weak.lock()) self->conversationBroken(*run, why);
}

// The only writer to the channel, sending one line after another, so calls cannot mix. It ends
// when the outbox is finished or a write fails.
runtime::Task<void> ProviderSupervisor::writeCalls(std::weak_ptr<ProviderSupervisor> weak, std::shared_ptr<Run> run) {
    for (;;) {
        auto line = co_await run->outbox.next();
        if (!line) break;
        std::string why;
        try {
            // The buffer only points into `line`, which has to stay alive until the write
            // completes.
            co_await asio::async_write(run->process->channel(), asio::buffer(*line), asio::use_awaitable);
        } catch (const std::system_error& error) {
            why = error.code().message();
        }
        if (!why.empty()) {
            if (auto self = weak.lock()) self->conversationBroken(*run, "cannot write to the program: " + why);
            co_return;
        }
    }
    // The end of its input: the program ends after stop or here.
    std::error_code ignored;
    // Closes the sending side only, so the reader can still receive the last answers.
    run->process->channel().shutdown(asio::socket_base::shutdown_send, ignored);
}

// The only place that reports the end of a run. It waits for the pid descriptor first, because
// reap() blocks the strand until the program has ended.
runtime::Task<void> ProviderSupervisor::awaitEnd(std::weak_ptr<ProviderSupervisor> weak, std::shared_ptr<Run> run) {
    try {
        co_await run->process->endWatch().async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    } catch (const std::system_error&) {
        // The descriptor failed: the program is killed so the reap below cannot hang.
        run->process->kill();
    }
    // Done even when the supervisor is gone, so the child does not stay a zombie.
    const int status = run->process->reap();
    if (auto self = weak.lock()) self->ended(run, status);
}

}  // namespace tessiva::platform
