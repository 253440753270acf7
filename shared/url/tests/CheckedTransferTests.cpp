// Fetches whose addresses came from outside, through a plain HTTP proxy on loopback: the
// proxy is the user's own and is used; what it is asked to reach is checked first.
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "shared/url/ProxyChoice.h"
#include "shared/url/URLSession.h"
#include "testsupport/ForwardingProxy.h"
#include "testsupport/ScopedEnvironment.h"

namespace tessiva {
namespace {

// Each row is judged by `proxyFor` alone, with no connection made. An expected nullopt means that
// the URL is fetched directly.
TEST(ProxyChoice, TheEnvironmentChoosesTheProxyAsLibcurlReadsIt) {
    const struct {
        std::map<std::string, std::string> variables;
        ProxySetting setting;
        std::string url;
        std::optional<std::string> proxy;
    } cases[] = {
        {{}, {}, "http://lists.example/a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}}, {}, "http://lists.example/a.txt", "http://p:1"},
        {{{"http_proxy", "http://p:1"}}, {}, "https://lists.example/a.txt", std::nullopt},
        {{{"HTTP_PROXY", "http://p:1"}}, {}, "http://lists.example/a.txt", std::nullopt},
        {{{"HTTPS_PROXY", "http://p:2"}}, {}, "https://lists.example/a.txt", "http://p:2"},
        {{{"ALL_PROXY", "socks5h://p:3"}}, {}, "https://lists.example/a.txt", "socks5h://p:3"},
        {{{"http_proxy", ""}, {"all_proxy", "http://p:3"}}, {}, "http://lists.example/a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "example"}}, {}, "http://lists.example/a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", ".EXAMPLE."}}, {}, "http://lists.example./a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "ample"}}, {}, "http://lists.example/a.txt", "http://p:1"},
        {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "a, *"}}, {}, "http://lists.example/a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, {}, "http://10.2.3.4/a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, {}, "http://11.2.3.4/a.txt", "http://p:1"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "::1"}}, {}, "http://[::1]:8/a.txt", std::nullopt},
        {{{"http_proxy", "http://p:1"}}, {ProxySetting::Mode::none, ""}, "http://lists.example/", std::nullopt},
        {{}, {ProxySetting::Mode::custom, "http://mine:8"}, "https://lists.example/", "http://mine:8"},
        {{{"no_proxy", "lists.example"}}, {ProxySetting::Mode::custom, "http://mine:8"}, "https://lists.example/", std::nullopt},
    };
    for (const auto& c : cases) {
        testing::ScopedEnvironment environment;
        environment.useHttpProxy(std::nullopt);
        // Many rows share one URL, so the variables are added to it to tell in a failure which row
        // it was.
        std::string trace = c.url;
        for (const auto& [name, value] : c.variables) {
            environment.set(name, value);
            trace += " " + name + "=" + value;
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(proxyFor(c.url, c.setting), c.proxy);
    }
}

// 127.0.0.2 stands in for the internet; the proxy is on 127.0.0.1, as a local filtering
// proxy is, and the service that must hear nothing is on 127.0.0.1 too.
TEST(CheckedTransfer, ThroughAProxyOnlyATargetThatIsAllowedIsAsked) {
    httplib::Server service, lists;
    std::atomic<int> serviceHits{0};
    service.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++serviceHits;
        res.set_content("SECRET-TOKEN=1", "text/plain");
    });
    // Kept without a scheme because it is used three ways: as a redirect target, as a piece of the
    // expected error and as the source of `portAndPath`.
    const std::string secret = "127.0.0.1:" + std::to_string(service.bind_to_any_port("127.0.0.1")) + "/secret.txt";
    lists.Get("/list.txt", [](const httplib::Request&, httplib::Response& res) { res.set_content("||ads.example^\n", "text/plain"); });
    lists.Get("/moved.txt", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/list.txt"); });
    lists.Get("/to-secret.txt", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://" + secret); });
    // Redirects to itself without end, so only the limit on redirects can finish this fetch.
    lists.Get("/loop.txt", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop.txt"); });
    // Binding comes before the threads start, so the ports are known when the URLs are built and a
    // client can't meet an unbound port.
    const std::string origin = "http://127.0.0.2:" + std::to_string(lists.bind_to_any_port("127.0.0.2"));
    std::thread serviceThread([&] { service.listen_after_bind(); });
    std::thread listsThread([&] { lists.listen_after_bind(); });
    while (!service.is_running() || !lists.is_running()) std::this_thread::yield();
    testing::ForwardingProxy proxy;
    testing::ScopedEnvironment environment;
    // A `URLRequest` has no field for a proxy, so the environment is how these fetches come to use
    // one.
    environment.useHttpProxy(proxy.url());

    const auto standInForPublic = [](const sockaddr& address) {
        return address.sa_family == AF_INET &&
               reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(0x7F000002);
    };
    // This computer's own name resolves here to an address that is not the stand-in's.
    char hostName[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte still ends a name that was
    // cut short.
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    const std::string portAndPath = secret.substr(secret.find(':') + 1);
    // A target refused at the first hop forwards nothing. /to-secret.txt forwards one request, the
    // page that redirects, and /moved.txt two. The loop's 17 are the first request and the 16
    // redirects followed after it.
    const struct {
        std::string url;
        std::string outcome;  // the body, or a part of the error
        int forwarded;        // requests the proxy passed on
    } cases[] = {
        {origin + "/list.txt", "||ads.example^\n", 1},
        {origin + "/moved.txt", "||ads.example^\n", 2},
        {"http://" + secret, "127.0.0.1 is at 127.0.0.1, a loopback", 0},
        {"http://0x7f.1:" + portAndPath, "is at 127.0.0.1, a loopback", 0},
        {"http://2130706433:" + portAndPath, "is at 127.0.0.1, a loopback", 0},
        {"http://[::ffff:127.0.0.1]:" + portAndPath, "a loopback, private or link-local", 0},
        {"http://localhost:" + portAndPath, "localhost is this computer", 0},
        {"http://" + std::string(hostName) + ":" + portAndPath, "refused to connect to a loopback, private or link-local address (http://" + std::string(hostName), 0},
        {"http://no-such-host.invalid/list.txt", "no-such-host.invalid cannot be resolved here", 0},
        {origin + "/to-secret.txt", "(http://" + secret + "): 127.0.0.1 is at 127.0.0.1", 1},
        {origin + "/loop.txt", "redirect", 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The proxy's count runs on over all rows, so each row is measured by the difference.
        const int before = proxy.forwarded();
        URLRequest request{c.url};
        request.mayConnectTo = standInForPublic;
        std::string body;
        std::optional<URLResponse> response;
        std::optional<URLError> error;
        URLSession::stream(request, [&](std::string_view bytes) { body.append(bytes); return true; }, response, error);
        // The row doesn't say whether it expects an error. A wrong kind of ending still fails,
        // since a body text is not found in an error description and an error fragment is not a
        // body.
        if (error) {
            EXPECT_NE(error->description.find(c.outcome), std::string::npos) << error->description;
        } else {
            EXPECT_EQ(body, c.outcome);
        }
        EXPECT_EQ(proxy.forwarded() - before, c.forwarded);
    }
    // Checked once for all rows, so it covers the redirect to the service as well as the direct
    // spellings.
    EXPECT_EQ(serviceHits, 0);

    // `listen_after_bind` returns only once its server is stopped, so the joins have to come
    // after.
    service.stop();
    lists.stop();
    serviceThread.join();
    listsThread.join();
}

}  // namespace
}  // namespace tessiva
