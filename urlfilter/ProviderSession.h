#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "urlfilter/URLFilterControlProvider.h"

namespace tessiva::urlfilter {

// The URL-filter manager's conversation with the provider: one JSON request a line on
// the input ("start", "fetchPrefilter", "stop", each with an "id"), one JSON answer a
// line on the output with the same "id". Fetches run side by side and are answered as
// they finish. A line that is not such a request is logged and skipped.
class ProviderSession {
public:
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    ProviderSession(URLFilterControlProvider& provider, int outputFd);
    ~ProviderSession();
    ProviderSession(const ProviderSession&) = delete;
    ProviderSession& operator=(const ProviderSession&) = delete;

    // Serves requests from `inputFd` until "stop" or the end of input, then waits for the
    // fetches under way and returns once each is answered.
    void run(int inputFd);

    // Fetch threads not yet joined: those under way, and at most the ones that ended
    // since the last fetch began.
    size_t fetchThreads() const;

private:
    // False when the session is over ("stop").
    bool handle(const std::string& line);
    void answer(const nlohmann::ordered_json& message);
    void waitForFetches();
    // Joins the fetches that have ended, so a long session holds no thread per fetch.
    void joinEndedFetches();

    struct Fetch {
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread;
    };

    URLFilterControlProvider& provider_;
    int outputFd_;
    std::mutex outputMutex_;
    mutable std::mutex fetchesMutex_;
    std::list<Fetch> fetches_;
};

}  // namespace tessiva::urlfilter
