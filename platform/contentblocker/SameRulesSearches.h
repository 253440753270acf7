#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessiva::platform {

// One search at a time for the entries WebKit chokes on in the same rule-file bytes.
// Blockers are often given the same bytes (the user rules alone, in every blocker
// without a list), and their compiles choke together: the first blocker searches, the
// others wait for its end and leave out what it found, instead of each running the
// whole search again beside it.
class SameRulesSearches {
public:
    // The caller's turn to search the bytes of `digest`, held until it is destroyed.
    class Turn {
    public:
        Turn(SameRulesSearches& owner, std::string digest, std::optional<std::string> searchedBy)
            : owner_(&owner), digest_(std::move(digest)), searchedBy_(std::move(searchedBy)) {}
        Turn(Turn&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), digest_(std::move(other.digest_)),
              searchedBy_(std::move(other.searchedBy_)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (owner_) owner_->release(digest_);
        }
        // The blocker whose search of these bytes the caller waited for, if any.
        const std::optional<std::string>& searchedBy() const { return searchedBy_; }

    private:
        SameRulesSearches* owner_;
        std::string digest_;
        std::optional<std::string> searchedBy_;
    };

    // Waits while another blocker searches these bytes; `beforeWaiting` and
    // `afterWaiting` run around the wait only (the caller gives back its worker, which
    // the other search needs for its parts).
    Turn take(const std::string& digest, const std::string& identifier, const std::function<void()>& beforeWaiting,
              const std::function<void()>& afterWaiting);

private:
    void release(const std::string& digest);

    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::string, std::string> searching_;  // digest -> the blocker searching it
};

}  // namespace tessiva::platform
