#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tessiva::urlfilter::test {

// A loopback filters server: "/bloom-<level>.json" answers each level's parameters
// document, "/data" the bit array. Every answer can be replaced, and requests are counted.
class BloomServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };

    BloomServer();
    ~BloomServer();

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Writes the program's developer configuration at `file` (owner-only, as the program
    // requires) pointing every level's parameters at this server.
    void writeDeveloperConfig(const std::filesystem::path& file) const;

    void setParams(const std::string& level, Answer answer);
    void setData(Answer answer);
    // Runs before the data answer is sent, on the server's thread.
    void onData(std::function<void()> hook);
    int requests(const std::string& path) const;
    // Blocks until `count` requests for `path` have arrived.
    void waitForRequests(const std::string& path, int count) const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> counts_;
    std::function<void()> dataHook_;
};

// A parameters document for the bit array at `dataUrl`; `members` replaces or adds members (JSON texts by key).
std::string paramsDocument(const std::string& dataUrl, const std::map<std::string, std::string>& members = {});

}  // namespace tessiva::urlfilter::test
