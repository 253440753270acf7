/*
 * Answers HTTP requests by running each one as blocking work on the runtime's pool, with a
 * response cache in front of the session. A request that may use the cache is first looked up; a
 * fresh entry ends the work there, a stale one adds its validators to the request that goes out.
 * The answer is then stored, merged with the stored one after a 304, or just returned. The cache
 * is shared between the manager and the work in flight.
 */
#include "app/core/network/NetworkManager.h"

#include <fmt/format.h>

#include "app/core/network/ResponseCache.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

// Moves the body and header values out of its arguments, so they must not be read afterwards.
// Without a response the status keeps its default of -1.
NetworkResponse responseOf(std::optional<std::string>& data, std::optional<URLResponse>& response) {
    NetworkResponse out;
    if (data) out.body = std::move(*data);
    if (response) {
        out.statusCode = response->statusCode;
        for (auto& [name, value] : response->headers) out.headers[name] = std::move(value);
    }
    return out;
}

// One attempt on the calling thread, through the cache where the request allows it.
NetworkResponse perform(const NetworkRequest& request, ResponseCache* cache) {
    // Decided once for both lookup and store, so a request that bypasses the cache also leaves
    // nothing in it. The pointer is null when the configuration names no cache directory.
    const bool cached = cache && ResponseCache::appliesTo(request);
    std::optional<ResponseCache::Entry> entry;
    // A copy, because validators may be appended while the caller's request stays as it was.
    URLRequest wire = request.request;
    if (cached) {
        entry = cache->lookup(wire.url);
        if (entry && entry->isFresh(ResponseCache::Clock::now())) return entry->response;
        if (entry) {
            for (auto& header : ResponseCache::validators(*entry)) wire.headers.push_back(std::move(header));
        }
    }
    std::optional<std::string> data;
    std::optional<URLResponse> head;
    std::optional<URLError> error;
    URLSession::perform(wire, data, head, error);
    // Thrown before any store, so a transport failure leaves an existing entry in place for the
    // next attempt.
    if (error) throw NetworkError(std::move(*error));
    NetworkResponse response = responseOf(data, head);
    if (!cached) return response;
    const auto now = ResponseCache::Clock::now();
    // A 304 without an entry answers conditional headers the caller set itself. It falls through,
    // is not storable because its status is not 200, and is returned as it came.
    if (response.statusCode == 304 && entry) {
        // The stored answer is still good: refresh its headers and its age.
        NetworkResponse revalidated = entry->response;
        for (const auto& [name, value] : response.headers) {
            if (headerValue(revalidated.headers, name)) revalidated.headers[name] = value;
        }
        // Storing again with the current time restarts the max-age period. The caller gets the
        // stored status and body, not the 304.
        cache->store(wire.url, revalidated, now);
        return revalidated;
    }
    if (ResponseCache::isStorable(response)) cache->store(wire.url, response, now);
    return response;
}

}  // namespace

NetworkConfiguration NetworkConfiguration::standard() {
    NetworkConfiguration configuration;
    configuration.cacheDirectory = std::filesystem::temp_directory_path() / "NetworkingCache";
    LogDebug(fmt::format("URLSession cache directory: {}", configuration.cacheDirectory.string()));
    return configuration;
}

NetworkManagerImpl::NetworkManagerImpl(const NetworkConfiguration& configuration)
    : cache_(configuration.cacheDirectory.empty()
                 ? nullptr
                 : std::make_shared<ResponseCache>(configuration.cacheDirectory, configuration.memoryCapacity,
                                                   configuration.diskCapacity)) {}

NetworkManagerImpl::~NetworkManagerImpl() = default;

namespace {
// Not a coroutine: the work is built before any frame exists (GCC 12 mishandles
// lambda temporaries inside co_await expressions).
runtime::Task<NetworkResponse> performOffloaded(NetworkRequest request, std::shared_ptr<ResponseCache> cache) {
    // The work owns the request and a share of the cache, so both outlive a manager that is
    // destroyed before the work has run.
    std::function<NetworkResponse()> work = [request = std::move(request), cache = std::move(cache)] {
        try {
            return perform(request, cache.get());
        } catch (const NetworkError& error) {
            LogError(fmt::format("Network request failed: {}", error.what()));
            throw;
        }
    };
    return runtime::offload<NetworkResponse>(std::move(work));
}
}  // namespace

runtime::Task<NetworkResponse> NetworkManagerImpl::data(NetworkRequest request) {
    return performOffloaded(std::move(request), cache_);
}

}  // namespace tessiva::app
