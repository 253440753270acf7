/*
 * Serves canned answers from a thread of its own while the test's thread changes them. One
 * catch-all handler counts the request, looks up the answer by path and runs the data hook. The
 * mutex guards the answers, the counts and the hook; the condition variable tells
 * waitForRequests() that a count has grown.
 */
#include "urlfilter/tests/BloomServer.h"

#include <nlohmann/json.hpp>

#include "testsupport/TempDir.h"

namespace tessiva::urlfilter::test {

BloomServer::BloomServer() {
    // One request per connection, so a kept-alive connection does not occupy a server thread
    // between requests.
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string path = request.path;
        std::function<void()> hook;
        // A path nobody has set an answer for gets this 404.
        Answer answer{404, "not found", "text/plain"};
        {
            std::lock_guard guard(mutex_);
            // Counted on arrival, before the hook and the answer, so a request that is still held
            // back is already visible to waitForRequests().
            ++counts_[path];
            if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
            if (path == "/data") hook = dataHook_;
        }
        arrived_.notify_all();
        // The hook is copied under the lock but runs outside it: it may call waitForRequests(),
        // which takes the same mutex, and other requests must still get through.
        if (hook) hook();
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

BloomServer::~BloomServer() {
    // The listening loop has to end before the join, and the join has to come before the members
    // that the handler uses are destroyed.
    server_.stop();
    thread_.join();
}

std::string BloomServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void BloomServer::setParams(const std::string& level, Answer answer) {
    std::lock_guard guard(mutex_);
    answers_["/bloom-" + level + ".json"] = std::move(answer);
}

void BloomServer::setData(Answer answer) {
    std::lock_guard guard(mutex_);
    answers_["/data"] = std::move(answer);
}

void BloomServer::onData(std::function<void()> hook) {
    std::lock_guard guard(mutex_);
    dataHook_ = std::move(hook);
}

int BloomServer::requests(const std::string& path) const {
    std::lock_guard guard(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void BloomServer::waitForRequests(const std::string& path, int count) const {
    std::unique_lock guard(mutex_);
    // The predicate is checked before the first wait, so requests that arrived earlier count too.
    // There is no time limit.
    arrived_.wait(guard, [&] {
        auto it = counts_.find(path);
        return it != counts_.end() && it->second >= count;
    });
}

void BloomServer::writeDeveloperConfig(const std::filesystem::path& file) const {
    nlohmann::json overrides;
    for (const char* level : {"essential", "safe", "family"}) {
        overrides[level]["bloom_params_url"] = url(std::string("/bloom-") + level + ".json");
    }
    tessiva::testing::writeFile(file, nlohmann::json{{"url_filter", overrides}}.dump());
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string paramsDocument(const std::string& dataUrl, const std::map<std::string, std::string>& members) {
    nlohmann::ordered_json document = {
        {"falsePositiveTolerance", 0.001}, {"murmurSeed", 2166136261u}, {"numberOfBits", 4096},
        {"numberOfHashes", 7},             {"tag", "build-1"},          {"url", dataUrl},
        {"rulesCount", 120},               {"timeUpdated", 1780000000},
    };
    // Each text is parsed as JSON, so a string value needs its own quotes: "\"build-2\"" gives a
    // string, "4096" a number. Malformed text throws.
    for (const auto& [key, text] : members) document[key] = nlohmann::ordered_json::parse(text);
    return document.dump();
}

}  // namespace tessiva::urlfilter::test
