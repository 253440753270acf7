#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/runtime/Runtime.h"
#include "shared/url/URLSession.h"

namespace tessiva::app {

class ResponseCache;

// How a request may use the private response cache.
enum class RequestCachePolicy {
    useProtocolCachePolicy,        // fresh entries answer, stale ones are revalidated
    reloadIgnoringLocalCacheData,  // always asks the server, stores nothing
};

struct NetworkRequest {
    URLRequest request;
    RequestCachePolicy cachePolicy = RequestCachePolicy::useProtocolCachePolicy;
};

struct NetworkResponse {
    // -1 when there was no HTTP response.
    long statusCode = -1;
    std::string body;
    // Header names as the server sent them; the last of repeated fields wins.
    std::map<std::string, std::string> headers;
};

// A transport failure of a request, as the session reported it.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(URLError error) : std::runtime_error(error.description), error_(std::move(error)) {}
    const URLError& urlError() const { return error_; }

private:
    URLError error_;
};

class NetworkManager {
public:
    virtual ~NetworkManager() = default;
    // Status codes are not judged here; callers do that. Transport failures throw NetworkError.
    virtual runtime::Task<NetworkResponse> data(NetworkRequest request) = 0;
};

// The session configuration: a private cache of 16384 bytes in memory and 10000000
// bytes on disk in "NetworkingCache" inside the temporary folder.
struct NetworkConfiguration {
    std::filesystem::path cacheDirectory;
    size_t memoryCapacity = 16384;
    size_t diskCapacity = 10000000;

    static NetworkConfiguration standard();
};

// HTTP requests of the main application over the libcurl session; each request runs
// on the blocking pool, so requests run side by side.
class NetworkManagerImpl final : public NetworkManager {
public:
    explicit NetworkManagerImpl(const NetworkConfiguration& configuration = NetworkConfiguration::standard());
    ~NetworkManagerImpl() override;

    runtime::Task<NetworkResponse> data(NetworkRequest request) override;

private:
    std::shared_ptr<ResponseCache> cache_;
};

}  // namespace tessiva::app
