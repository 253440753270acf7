/*
 * Checks the line drawn between internet addresses and those of this computer or its network,
 * first on hosts and URLs as text and then on real connections. For the connections, one loopback
 * server redirects to another while a policy in `mayConnectTo` allows just the first. The second
 * server's hit counter and the body collected by the fetches must both stay empty.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "shared/url/PublicAddress.h"
#include "shared/url/URLSession.h"

namespace tessiva {
namespace {

TEST(PublicAddress, OnlyTheInternetsOwnAddressesArePublic) {
    for (const std::string host : {"127.0.0.1", "127.9.9.9", "localhost", "LocalHost.", "api.localhost", "[::1]", "::1",
                                   "0.0.0.0", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
                                   "100.64.0.1", "fe80::1", "fc00::1", "fd12::1", "::ffff:127.0.0.1", "[::ffff:10.0.0.1]",
                                   "::", "224.0.0.1", "255.255.255.255", "2130706433", "0x7f.1", "017700000001"}) {
        EXPECT_TRUE(nonPublicHostReason(host)) << host;
    }
    for (const std::string host : {"93.184.216.34", "8.8.8.8", "172.32.0.1", "2606:4700:4700::1111", "[2a00:1450::1]"})
        EXPECT_EQ(nonPublicHostReason(host), std::nullopt) << host;
    EXPECT_EQ(nonPublicHostReason("10.0.0.7"), "10.0.0.7 is at 10.0.0.7, a loopback, private or link-local address");
    EXPECT_EQ(nonPublicURLReason("http://LOCALHOST:8080/list.txt"), "LOCALHOST is this computer");
    EXPECT_TRUE(nonPublicURLReason("http://[::1]:1/x"));
    // A URL without a host gets a reason as well: nullopt is kept for hosts that were judged
    // public.
    EXPECT_EQ(nonPublicURLReason("no address"), "it names no host");
    EXPECT_EQ(nonPublicURLReason("https://93.184.216.34/list.txt"), std::nullopt);
}

// One loopback server that redirects to another: with the first standing in for a
// public address, the second is never reached.
TEST(PublicAddress, ARedirectToAnAddressNotAllowedReachesNothing) {
    httplib::Server inner, outer;
    std::atomic<int> innerHits{0};
    inner.Get("/secret.txt", [&](const httplib::Request&, httplib::Response& res) {
        ++innerHits;
        res.set_content("SECRET-TOKEN=1", "text/plain");
    });
    const int innerPort = inner.bind_to_any_port("127.0.0.1");
    outer.Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:" + std::to_string(innerPort) + "/secret.txt");
    });
    // A second loopback address lets the policy tell the two servers apart, since it looks at the
    // address and not at the port.
    const int outerPort = outer.bind_to_any_port("127.0.0.2");
    std::thread innerThread([&] { inner.listen_after_bind(); });
    std::thread outerThread([&] { outer.listen_after_bind(); });
    while (!inner.is_running() || !outer.is_running()) std::this_thread::yield();

    const auto standInForPublic = [](const sockaddr& address) {
        return address.sa_family == AF_INET &&
               reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(0x7F000002);
    };
    // Shared by both fetches below, so the one check at the end covers bytes from either.
    std::string body;
    const auto fetch = [&](const std::string& url, std::function<bool(const sockaddr&)> policy) {
        URLRequest request{url};
        request.mayConnectTo = std::move(policy);
        std::optional<URLResponse> response;
        std::optional<URLError> error;
        URLSession::stream(request, [&](std::string_view bytes) { body.append(bytes); return true; }, response, error);
        return error;
    };
    // The first hop is allowed and answers, so the refusal can come only from the redirect's
    // target.
    const auto redirected = fetch("http://127.0.0.2:" + std::to_string(outerPort) + "/list.txt", standInForPublic);
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->code, URLError::cannotConnectToHost);
    EXPECT_NE(redirected->description.find("refused to connect to a loopback, private or link-local address"),
              std::string::npos) << redirected->description;
    // Uses the real rule and no redirect: here the first connection itself is refused.
    const auto direct = fetch("http://127.0.0.1:" + std::to_string(innerPort) + "/secret.txt", isPublicAddress);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->code, URLError::cannotConnectToHost);
    EXPECT_EQ(innerHits, 0);
    EXPECT_EQ(body, "");

    inner.stop();
    outer.stop();
    innerThread.join();
    outerThread.join();
}

}  // namespace
}  // namespace tessiva
