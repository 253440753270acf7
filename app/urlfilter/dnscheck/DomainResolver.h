#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// The outcome of one name lookup.
struct DomainResolutionResult {
    enum class Kind { addresses, notFound, temporaryFailure };
    Kind kind = Kind::temporaryFailure;
    std::vector<std::string> addresses;  // in the resolver's order; never empty for `addresses`

    static DomainResolutionResult found(std::vector<std::string> addresses) {
        return {Kind::addresses, std::move(addresses)};
    }
    static DomainResolutionResult notFound() { return {Kind::notFound, {}}; }
    static DomainResolutionResult temporaryFailure() { return {Kind::temporaryFailure, {}}; }

    // The case name; addresses follow as a list: addresses(["0.0.0.0", "::1"]).
    std::string description() const;
    friend bool operator==(const DomainResolutionResult&, const DomainResolutionResult&) = default;
};

// A host's verdict: hidden, or answered only with sinkhole addresses.
bool isBlockedResolution(const DomainResolutionResult& result);

class DomainResolving {
public:
    virtual ~DomainResolving() = default;
    // Never throws.
    virtual runtime::Task<DomainResolutionResult> resolve(std::string host) = 0;
};

// The operating system's resolver. Lookups block, so they run on a few threads of their
// own; a lookup that finds none free answers temporaryFailure at once, so hung
// resolvers never pile up threads. Each caller gets an answer within 3 s of the clock;
// a late lookup is dropped.
class SystemDomainResolver final : public DomainResolving {
public:
    using Lookup = std::function<DomainResolutionResult(const std::string& host)>;
    static constexpr int kDefaultThreads = 4;

    explicit SystemDomainResolver(std::shared_ptr<runtime::Clock> clock, int threads = kDefaultThreads,
                                  Lookup lookup = lookUpHost);

    runtime::Task<DomainResolutionResult> resolve(std::string host) override;

    // getaddrinfo with any family and stream sockets; numeric texts by getnameinfo.
    static DomainResolutionResult lookUpHost(const std::string& host);

private:
    struct Threads {
        std::atomic<int> busy{0};
        int limit;
    };
    std::shared_ptr<runtime::Clock> clock_;
    std::shared_ptr<Threads> threads_;
    Lookup lookup_;
};

}  // namespace tessiva::app
