// Fetches of addresses from outside, in a network namespace of their own with a
// public-looking address, a name server of the test's own and a service of this computer
// on the same port: through no proxy, an HTTP proxy and every SOCKS kind, the check and the
// connection use one resolution, so a name that answers the check with the internet and
// the next question with this computer still leads only to the internet.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>
#include <thread>

#include "shared/url/CheckedTransfer.h"
#include "shared/url/PublicAddress.h"
#include "testsupport/ForwardingProxy.h"
#include "testsupport/IsolatedNetwork.h"
#include "testsupport/RebindingResolver.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SocksProxy.h"

namespace tessiva {
namespace {

constexpr const char* kPublic = "203.0.114.9";

// An HTTP server on one address that counts what it is asked.
class Server {
public:
    Server(const std::string& address, int port, std::string answer) {
        server_.Get(".*", [this, answer](const httplib::Request& req, httplib::Response& res) {
            ++hits_;
            if (req.path == "/to-local.txt") return res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/");
            res.set_content(answer, "text/plain");
        });
        port_ = port ? (server_.bind_to_port(address, port) ? port : 0) : server_.bind_to_any_port(address);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> hits_{0};
    std::thread thread_;
};

struct Fetched {
    std::string body;
    CheckedOutcome outcome;
};

// `chosen`: the local addresses the user chose for `url`, which it may reach besides public ones.
Fetched fetch(const std::string& url, const ProxySetting& proxy, std::optional<std::vector<std::string>> chosen = {}) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    Fetched fetched;
    CheckedTransfer transfer{url, proxy, isPublicAddress, std::nullopt, 5, {}};
    if (chosen)
        transfer.firstHopMayConnectTo = [chosen](const sockaddr& address) {
            return isPublicAddress(address) ||
                   std::find(chosen->begin(), chosen->end(), addressLiteral(address)) != chosen->end();
        };
    fetched.outcome = performChecked(handle.get(), transfer, [&](std::string_view bytes) {
        fetched.body.append(bytes);
        return true;
    });
    return fetched;
}

TEST(CheckedTransfer, EveryProxyKindIsSentOnlyWhatTheCheckResolved) {
    testing::IsolatedNetwork network(kPublic);
    TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
    testing::RebindingResolver names(network);
    TESSIVA_REQUIRE_READY(names, "no name server of the test's own");
    testing::ScopedEnvironment environment;
    environment.useHttpProxy(std::nullopt);
    Server lists(kPublic, 0, "||ads.example^\n");
    // This computer's service listens where a name turned to 127.0.0.1 would be asked.
    Server local("127.0.0.1", lists.port(), "SECRET-TOKEN=1");
    ASSERT_NE(local.port(), 0);
    testing::ForwardingProxy http;
    testing::SocksProxy socks;
    const std::string port = ":" + std::to_string(lists.port());

    const struct {
        const char* kind;
        ProxySetting setting;
        bool resolvesNames;  // the proxy is handed the name and resolves it itself
    } proxies[] = {
        {"none", {ProxySetting::Mode::none, ""}, false},
        {"http", {ProxySetting::Mode::custom, http.url()}, true},
        {"socks4", {ProxySetting::Mode::custom, socks.url("socks4")}, false},
        {"socks", {ProxySetting::Mode::custom, socks.url("socks")}, false},  // libcurl's SOCKS4 too
        {"socks5", {ProxySetting::Mode::custom, socks.url("socks5")}, false},
        {"socks4a", {ProxySetting::Mode::custom, socks.url("socks4a")}, true},
        {"socks5h", {ProxySetting::Mode::custom, socks.url("socks5h")}, true},
    };
    int named = 0;
    for (const auto& proxy : proxies) {
        SCOPED_TRACE(proxy.kind);
        // What the proxy was asked to reach by one fetch.
        const auto asked = [&](const auto& run) {
            const size_t socksBefore = socks.destinations().size();
            const int httpBefore = http.forwarded();
            run();
            const auto all = socks.destinations();
            std::vector<std::string> since(all.begin() + static_cast<std::ptrdiff_t>(socksBefore), all.end());
            for (int i = httpBefore; i < http.forwarded(); ++i) since.push_back("(forwarded)");
            return since;
        };
        const std::vector<std::string> toPublic =
            proxy.setting.mode == ProxySetting::Mode::none ? std::vector<std::string>{}
            : proxy.kind == std::string("http")            ? std::vector<std::string>{"(forwarded)"}
                                                           : std::vector<std::string>{kPublic + port};

        // A name that leads to the internet when checked and to this computer when asked
        // again: an address-taking proxy is handed the checked address. A proxy that
        // resolves names itself asks again: the limit it brings.
        if (!proxy.resolvesNames) {
            const std::string name = "lists-" + std::to_string(++named) + ".rebind.test";
            names.answer(name, {kPublic, "127.0.0.1"});
            Fetched viaName;
            EXPECT_EQ(asked([&] { viaName = fetch("http://" + name + port + "/list.txt", proxy.setting); }), toPublic);
            EXPECT_EQ(viaName.body, "||ads.example^\n") << viaName.outcome.refusal.value_or("");
            EXPECT_EQ(names.asked(name), 1) << "one resolution between the check and the connection";
        }
        Fetched direct;
        EXPECT_EQ(asked([&] { direct = fetch("http://" + std::string(kPublic) + port + "/list.txt", proxy.setting); }),
                  toPublic);
        EXPECT_EQ(direct.body, "||ads.example^\n");

        // This computer, however written or reached, is refused before anything is sent
        // there; only the redirecting list itself is asked.
        const int localBefore = local.hits();
        const struct {
            std::string url;
            std::optional<std::vector<std::string>> chosen;
            std::vector<std::string> asked;
        } refusals[] = {
            {"http://127.1" + port + "/", {}, {}},
            {"http://0x7f.1" + port + "/", {}, {}},
            {"http://[::1]" + port + "/", {}, {}},
            {"http://[::ffff:127.0.0.1]" + port + "/", {}, {}},
            {"http://[::ffff:7f00:1]" + port + "/", {}, {}},
            {"http://localhost" + port + "/", {}, {}},
            {"http://" + std::string(kPublic) + port + "/to-local.txt", {}, toPublic},
            // Where an address the user chose redirects is not chosen.
            {"http://" + std::string(kPublic) + port + "/to-local.txt", std::vector<std::string>{"127.0.0.1"}, toPublic},
            // Another local address than the one chosen is not chosen either.
            {"http://127.0.0.1" + port + "/", std::vector<std::string>{"10.0.0.1"}, {}},
        };
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(refusal.url);
            Fetched refused;
            EXPECT_EQ(asked([&] { refused = fetch(refusal.url, proxy.setting, refusal.chosen); }), refusal.asked);
            EXPECT_EQ(refused.outcome.code, CURLE_COULDNT_CONNECT);
            EXPECT_TRUE(refused.outcome.refusal) << "refused as not public";
            EXPECT_EQ(refused.body, "");
        }
        EXPECT_EQ(local.hits(), localBefore);

        // The address the user chose on this computer is reached, through the proxy too;
        // where it redirects, though on the same connection's host, is not.
        const std::vector<std::string> loopback{"127.0.0.1"};
        const auto chosen = fetch("http://127.0.0.1" + port + "/mine.txt", proxy.setting, loopback);
        EXPECT_EQ(chosen.body, "SECRET-TOKEN=1");
        EXPECT_EQ(chosen.outcome.firstHopAddresses, loopback);
        const auto chosenRedirect = fetch("http://127.0.0.1" + port + "/to-local.txt", proxy.setting, loopback);
        EXPECT_TRUE(chosenRedirect.outcome.refusal) << chosenRedirect.body;
        EXPECT_EQ(local.hits(), localBefore + 2);

        // A chosen name is held to the addresses chosen, not to the name: once it answers
        // another address of this network it reaches nothing; a public answer is checked
        // as any other.
        if (!proxy.resolvesNames) {
            const std::string name = "mine-" + std::to_string(++named) + ".rebind.test";
            names.answer(name, {"127.0.0.1", "192.168.1.1", kPublic});
            const auto first = fetch("http://" + name + port + "/mine.txt", proxy.setting, loopback);
            EXPECT_EQ(first.body, "SECRET-TOKEN=1");
            const auto moved = fetch("http://" + name + port + "/mine.txt", proxy.setting, loopback);
            EXPECT_TRUE(moved.outcome.refusal);
            EXPECT_EQ(moved.body, "");
            const auto turnedPublic = fetch("http://" + name + port + "/list.txt", proxy.setting, loopback);
            EXPECT_EQ(turnedPublic.body, "||ads.example^\n");
            EXPECT_EQ(names.asked(name), 3) << "one resolution per fetch";
            EXPECT_EQ(local.hits(), localBefore + 3);
        }
    }
}

}  // namespace
}  // namespace tessiva
