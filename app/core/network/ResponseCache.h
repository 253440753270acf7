#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/network/NetworkManager.h"

namespace tessiva::app {

// The private response cache of the network manager. libcurl keeps no HTTP cache, so
// this one follows the protocol rules that matter for the product's few GET requests:
// a 200 answer is kept when it has max-age or a validator (ETag, Last-Modified) and no
// "no-store"; a fresh entry answers without the network, a stale one is revalidated,
// and a 304 answer gives the stored response. Requests with credentials and answers
// that set cookies are never kept. Small entries stay in memory too; the disk folder
// is bounded by evicting the oldest entries.
class ResponseCache {
public:
    using Clock = std::chrono::system_clock;

    struct Entry {
        NetworkResponse response;
        Clock::time_point storedAt;
        std::optional<std::chrono::seconds> maxAge;
        bool mustRevalidate = false;

        bool isFresh(Clock::time_point now) const;
    };

    ResponseCache(std::filesystem::path directory, size_t memoryCapacity, size_t diskCapacity);

    // Whether the request may be answered from or stored in the cache at all.
    static bool appliesTo(const NetworkRequest& request);
    // Whether the answer may be stored.
    static bool isStorable(const NetworkResponse& response);

    std::optional<Entry> lookup(const std::string& url);
    void store(const std::string& url, const NetworkResponse& response, Clock::time_point now);
    // Conditional headers that revalidate the entry.
    static std::vector<std::pair<std::string, std::string>> validators(const Entry& entry);

private:
    std::filesystem::path fileFor(const std::string& url) const;
    void rememberInMemory(const std::string& url, const Entry& entry);
    void trimDisk(const std::filesystem::path& keep);

    const std::filesystem::path directory_;
    const size_t memoryCapacity_;
    const size_t diskCapacity_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, Entry>> memory_;  // newest last
    size_t memoryBytes_ = 0;
};

// The header value by case-insensitive name.
std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, std::string_view name);

}  // namespace tessiva::app
