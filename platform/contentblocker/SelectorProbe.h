#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/contentblocker/SelectorProbeCache.h"
#include "platform/contentblocker/WorkerRunner.h"

namespace tessiva::platform {

// Which element-hiding selectors the workers' WebKit drops, asked of a worker once per
// WebKit version; the answers are kept beside the store ("<store>.webkit-selectors"),
// and the worker compiles its one-selector lists in "<store>.probe". A worker answers
// one selector after another and writes each answer at once, so what a failed worker
// answered is kept and the rest asked again.
//
// A worker that stops early is not taken for a bad selector: a slow machine runs out of
// time anywhere. The selector it stopped at is asked alone in a fresh worker, and only
// when it fails alone too (out of time or crashed) is it unanswered: WebKit could not be
// asked. That is kept, so that no later call (nor the next start) waits for it again
// before kRetryAfter has passed. So is every selector left when workers fail whatever
// they are given (they name no WebKit). Selectors left after too many failed workers in
// one call come back unanswered but are not kept: nothing tells against them.
class SelectorProbe {
public:
    static constexpr std::chrono::hours kRetryAfter{24};
    struct Findings {
        std::string webKitVersion;
        std::set<std::string> dropped;
        std::set<std::string> unanswered;
    };

    // `timeLimit`: a probe compiles a few hundred one-selector lists; a worker still at
    // it after this is stuck or slow. `webKitVersion`: the workers' WebKit, when known.
    SelectorProbe(const std::filesystem::path& store, WorkerRunner runner, std::chrono::milliseconds timeLimit,
                  std::function<std::optional<std::string>()> webKitVersion);

    // Nothing when no worker can tell its WebKit version.
    std::optional<Findings> probe(const std::vector<std::string>& selectors) const;
    // How many probe workers were started.
    unsigned workersStarted() const { return started_; }

private:
    // One worker's verdicts on a batch, in the batch's order, up to where it stopped.
    struct Answers {
        bool sameWebKit = false;
        std::vector<bool> verdicts;
    };
    Answers ask(const std::string& version, const std::vector<std::string>& batch) const;

    std::filesystem::path scratch_;
    WorkerRunner runner_;
    std::chrono::milliseconds timeLimit_;
    std::function<std::optional<std::string>()> webKitVersion_;
    SelectorProbeCache cache_;
    mutable std::mutex mutex_;
    mutable std::atomic<unsigned> started_{0};
};

}  // namespace tessiva::platform
