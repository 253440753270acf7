#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"
#include "platform/urlfiltermanager/URLFilterManager.h"
#include "platform/urlfiltermanager/linux/ProviderConversation.h"
#include "platform/urlfiltermanager/linux/ProviderProcess.h"

namespace tessiva::platform {

// Runs the provider program that an enabled configuration names, talks to it and keeps
// the filter's run status and last disconnect error (also in an owner-only state file,
// for a restarted application). Everything happens on one strand; the status and the
// error can be read from any thread.
class ProviderSupervisor final : public std::enable_shared_from_this<ProviderSupervisor> {
public:
    // The program for a provider identifier, or nothing for an unknown one.
    using Locate = std::function<std::optional<ProviderLaunch>(const std::string& providerIdentifier)>;
    // Called on the strand with each new status.
    using StatusListener = std::function<void(URLFilterManagerStatus)>;

    static constexpr std::chrono::seconds kStartTimeLimit{10};
    static constexpr std::chrono::seconds kStopTimeLimit{10};

    static std::shared_ptr<ProviderSupervisor> make(std::filesystem::path stateFile, Locate locate,
                                                    std::shared_ptr<runtime::Clock> clock, StatusListener listener);
    ~ProviderSupervisor();

    // The stored configuration now. Disabled or missing: a running program is asked to
    // stop (reason 9 or 10). Enabled: the program is started when `mayStart` and it does
    // not run yet (a program that is stopping is started again once it has ended).
    void apply(std::optional<URLFilterConfiguration> stored, bool mayStart);
    // Asks a running program for a prefilter now, with the tag held.
    void fetchPrefilterNow();
    void forgetPrefilterTag();

    URLFilterManagerStatus status() const;
    std::optional<URLFilterManagerError> lastDisconnectError() const;

    // Stops a running program (reason 0) and waits until it has ended: SIGKILL when it
    // is still there 10 s later. Nothing is started afterwards.
    void shutdown();

private:
    struct Run;

    ProviderSupervisor(std::filesystem::path stateFile, Locate locate, std::shared_ptr<runtime::Clock> clock,
                       StatusListener listener);

    void applyOnStrand(std::optional<URLFilterConfiguration> stored, bool mayStart);
    void start(const URLFilterConfiguration& configuration);
    void requestStop(const std::shared_ptr<Run>& run, ProviderStopReason reason);
    void sendFetch(Run& run);
    void armFetchTimer(const std::shared_ptr<Run>& run);
    void handleLine(Run& run, const std::string& line);
    void conversationBroken(Run& run, const std::string& why);
    void ended(const std::shared_ptr<Run>& run, int waitStatus);
    void publish(URLFilterManagerStatus status, std::optional<URLFilterManagerError> error);
    void writeState() const;
    // Runs `work` on the strand after `delay` on the clock, while the supervisor lives.
    std::shared_ptr<runtime::TimerHandle> after(std::chrono::seconds delay, std::function<void(ProviderSupervisor&)> work);

    static runtime::Task<void> readAnswers(std::weak_ptr<ProviderSupervisor> self, std::shared_ptr<Run> run);
    static runtime::Task<void> writeCalls(std::weak_ptr<ProviderSupervisor> self, std::shared_ptr<Run> run);
    static runtime::Task<void> awaitEnd(std::weak_ptr<ProviderSupervisor> self, std::shared_ptr<Run> run);

    const std::filesystem::path stateFile_;
    const Locate locate_;
    const std::shared_ptr<runtime::Clock> clock_;
    const StatusListener listener_;
    runtime::Strand strand_;

    // Strand only.
    std::optional<URLFilterConfiguration> desired_;
    std::shared_ptr<Run> current_;
    std::optional<std::string> heldTag_;
    bool shuttingDown_ = false;

    // Written on the strand, read anywhere.
    mutable std::mutex mutex_;
    std::condition_variable runEnded_;
    bool running_ = false;  // a program is alive
    bool shutdownReached_ = false;  // the strand has begun the shutdown
    URLFilterManagerStatus status_ = URLFilterManagerStatus::invalid;
    std::optional<URLFilterManagerError> lastError_;
};

}  // namespace tessiva::platform
