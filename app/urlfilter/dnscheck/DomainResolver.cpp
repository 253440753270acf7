/*
 * Looks up host names with the blocking system resolver while holding a caller no longer than a
 * time limit, and judges whether an answer means that the host is blocked. resolve() claims a slot
 * in a shared count, then starts a detached lookup thread and a timer; whichever finishes first
 * answers through ResumeOnce and the other is ignored. The slot is freed when the lookup returns,
 * not when the caller is answered, so hung lookups keep counting against the limit.
 */
#include "app/urlfilter/dnscheck/DomainResolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/SignalStack.h"

namespace tessiva::app {

using runtime::Task;

namespace {

constexpr auto kLookupTimeLimit = std::chrono::seconds(3);
constexpr size_t kNumericHostBufferSize = 1025;

// Lets the lookup and the time limit finish one waiting caller exactly once.
class ResumeOnce {
public:
    // Tests and sets the flag under one lock, so of two racing threads just one gets true.
    bool tryMarkResumed() {
        std::lock_guard guard(lock_);
        if (isResumed_) return false;
        isResumed_ = true;
        return true;
    }
    void resume(DomainResolutionResult result) {
        if (tryMarkResumed()) answer.send(std::move(result));
    }
    runtime::AsyncStream<DomainResolutionResult> answer;

private:
    std::mutex lock_;
    bool isResumed_ = false;
};

bool isSinkhole(std::string address) {
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::tolower(c); });
    if (address.starts_with("::ffff:")) address.erase(0, 7);
    return address == "0.0.0.0" || address == "::" || address == "::1" || address.starts_with("127.");
}

}  // namespace

std::string DomainResolutionResult::description() const {
    switch (kind) {
        case Kind::addresses: {
            std::vector<std::string> quoted;
            for (const auto& a : addresses) quoted.push_back("\"" + a + "\"");
            return fmt::format("addresses([{}])", fmt::join(quoted, ", "));
        }
        case Kind::notFound: return "notFound";
        case Kind::temporaryFailure: return "temporaryFailure";
    }
    return "temporaryFailure";
}

bool isBlockedResolution(const DomainResolutionResult& result) {
    switch (result.kind) {
        case DomainResolutionResult::Kind::notFound: return true;
        case DomainResolutionResult::Kind::temporaryFailure: return false;
        case DomainResolutionResult::Kind::addresses:
            // all_of is true for an empty list, hence the separate check. One ordinary address
            // among sinkholes is enough for "not blocked".
            return !result.addresses.empty() && std::all_of(result.addresses.begin(), result.addresses.end(), isSinkhole);
    }
    return false;
}

SystemDomainResolver::SystemDomainResolver(std::shared_ptr<runtime::Clock> clock, int threads, Lookup lookup)
    : clock_(std::move(clock)), threads_(std::make_shared<Threads>()), lookup_(std::move(lookup)) {
    // With a limit below 1 each lookup would be refused.
    threads_->limit = std::max(threads, 1);
}

Task<DomainResolutionResult> SystemDomainResolver::resolve(std::string host) {
    int busy = threads_->busy.load();
    // A failed exchange reloads busy, so the limit is tested again: with a limit of 4 and 3 busy,
    // one of two racing callers takes the last slot and the other sees 4 and gives up.
    do {
        if (busy >= threads_->limit) co_return DomainResolutionResult::temporaryFailure();
    } while (!threads_->busy.compare_exchange_weak(busy, busy + 1));

    auto once = std::make_shared<ResumeOnce>();
    auto timer = clock_->schedule(kLookupTimeLimit, [once] { once->resume(DomainResolutionResult::temporaryFailure()); });
    // The thread owns what it touches: a hung lookup outlives its caller, never the data.
    std::thread([once, threads = threads_, lookup = lookup_, host] {
        runtime::ensureSignalStack();
        DomainResolutionResult result = lookup(host);
        // Freed before the answer goes out, so a caller that resolves again at once finds the slot
        // available.
        --threads->busy;
        once->resume(std::move(result));
    }).detach();
    auto result = co_await once->answer.next();
    timer->cancel();
    // A wait that ends without a value counts as a temporary failure.
    co_return result.value_or(DomainResolutionResult::temporaryFailure());
}

DomainResolutionResult SystemDomainResolver::lookUpHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing one socket type keeps getaddrinfo from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    // These two codes say the name has no answer, which isBlockedResolution treats as blocked.
    // Other errors stay temporary and do not.
    if (code == EAI_NONAME || code == EAI_NODATA) return DomainResolutionResult::notFound();
    if (code != 0) return DomainResolutionResult::temporaryFailure();
    std::vector<std::string> addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        char buffer[kNumericHostBufferSize];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.emplace_back(buffer);
    }
    ::freeaddrinfo(list);
    // Entries that could not be turned into text were skipped; this keeps an `addresses` result
    // from being empty.
    if (addresses.empty()) return DomainResolutionResult::notFound();
    return DomainResolutionResult::found(std::move(addresses));
}

}  // namespace tessiva::app
