// A list whose address came from elsewhere, fetched through the user's proxy on loopback:
// the proxy is used, and it is asked for nothing of this computer.
#include <gtest/gtest.h>

#include "flm/library/Downloader.h"
#include "flm/library/Error.h"
#include "flm/library/tests/LoopbackServer.h"
#include "testsupport/ForwardingProxy.h"
#include "testsupport/IsolatedNetwork.h"

namespace tessiva::flm::library {
namespace {

TEST(ProxiedDownloadTest, AListFromElsewhereReachesOnlyPublicAddressesThroughTheProxy) {
    // Outside every private, loopback, documentation and reserved range.
    tessiva::testing::IsolatedNetwork network("203.0.114.9");
    TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
    testing::LoopbackServer local;
    local.set("/secret.txt", "SECRET-TOKEN=1\n");
    testing::LoopbackServer lists("203.0.114.9");
    lists.set("/list.txt", "||ads.example^\n");
    lists.redirect("/moved.txt", lists.url("/list.txt"));
    lists.redirect("/to-secret.txt", local.url("/secret.txt"));
    tessiva::testing::ForwardingProxy proxy;

    DownloadOptions options;
    options.proxyMode = ProxyMode::custom;
    options.customProxy = proxy.url();
    options.publicAddressesOnly = true;
    CurlDownloader downloader;
    EXPECT_EQ(downloader.fetch(lists.url("/list.txt"), options), "||ads.example^\n");
    EXPECT_EQ(downloader.fetch(lists.url("/moved.txt"), options), "||ads.example^\n");
    EXPECT_EQ(proxy.forwarded(), 3);

    for (const std::string& url : {local.url("/secret.txt"), lists.url("/to-secret.txt")}) {
        SCOPED_TRACE(url);
        try {
            downloader.fetch(url, options);
            ADD_FAILURE() << "fetched";
        } catch (const AddressRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(local.url("/secret.txt") + ": 127.0.0.1 is at 127.0.0.1"),
                      std::string::npos)
                << refused.what();
        }
    }
    EXPECT_EQ(local.hits("/secret.txt"), 0);

    // The address the user typed on this computer is reached through the proxy, as chosen;
    // a public list's redirect there still is not.
    options.ownAddress = DownloadOptions::OwnAddress{local.url("/secret.txt"), {"127.0.0.1"}};
    EXPECT_EQ(downloader.fetch(local.url("/secret.txt"), options), "SECRET-TOKEN=1\n");
    EXPECT_THROW(downloader.fetch(lists.url("/to-secret.txt"), options), AddressRefused);
    EXPECT_EQ(local.hits("/secret.txt"), 1);
}

}  // namespace
}  // namespace tessiva::flm::library
