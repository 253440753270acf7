// When a regular update fetches a list: on the library's own clock, with the
// network replaced by documents in memory.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "flm/library/Error.h"
#include "flm/library/Manager.h"
#include "flm/schema/Codec.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm::library {
namespace {

using ::tessiva::flm::decode;
using ::tessiva::flm::encode;

// Stands in for the network. Every fetch is counted before the lookup, so a failed one counts too,
// and the hook runs before the document is returned. The lock is held throughout, so a hook that
// called fetch again would deadlock.
class MemoryDownloader : public Downloader {
public:
    std::string fetch(const std::string& url, const DownloadOptions&) override {
        std::lock_guard lock(mutex);
        ++fetches[url];
        if (onFetch) onFetch();
        auto it = documents.find(url);
        // An address absent from the map answers as a server would for a missing page.
        if (it == documents.end()) throw errors::httpStatus(404, url);
        return it->second;
    }
    std::mutex mutex;
    std::map<std::string, std::string> documents;
    std::map<std::string, int> fetches;
    std::function<void()> onFetch;
};

class ExpiryTest : public ::testing::Test {
protected:
    void SetUp() override {
        net->documents["file:///lists/filters.json"] =
            R"({"groups": [{"groupId": 1, "groupName": "Ads"}],
                "filters": [{"filterId": 2, "groupId": 1, "name": "Ads", "downloadUrl": "https://lists.example/ads.txt", "expires": 3600},
                            {"filterId": 3, "groupId": 1, "name": "Local", "downloadUrl": "file:///lists/local.txt"}]})";
        net->documents["https://lists.example/ads.txt"] = "||ads.example^\n";
        net->documents["file:///lists/local.txt"] = "! Expires: 10 days\n||local.example^\n";
    }

    // Builds a library with lists 2 and 3 installed and enabled but not yet downloaded. The order
    // matters: call 18 reads the catalogue that defines both ids, call 2 installs them, call 1
    // enables them. Run it before regularUpdate(), which uses m.
    Manager& manager(bool ignoreLocalExpiry = false) {
        pb::Configuration c;
        c.set_working_directory(dir.path().string());
        c.set_metadata_url("file:///lists/filters.json");
        c.set_default_filter_list_expires_period_sec(7200);
        c.set_should_ignore_expires_for_local_urls(ignoreLocalExpiry);
        Manager::Options o;
        o.downloader = net;
        // Reads the member at each call, so a test moves the library's time just by changing now.
        o.now = [this] { return now; };
        m = std::make_unique<Manager>(c, o);
        m->call(18, "");
        pb::InstallFilterListsRequest install;
        install.add_ids(2);
        install.add_ids(3);
        install.set_is_installed(true);
        m->call(2, encode(install));
        pb::EnableFilterListsRequest enable;
        *enable.mutable_ids() = install.ids();
        enable.set_is_enabled(true);
        m->call(1, encode(enable));
        return *m;
    }

    // An empty request sets no ignore flag, so both expiry and enabled status decide what is
    // fetched.
    pb::UpdateResult regularUpdate() {
        return decode<pb::UpdateFiltersResponse>(m->call(9, encode(pb::UpdateFiltersRequest())))->result();
    }
    // Gives 0 for an address never fetched. It takes no lock, so read it only after the update has
    // returned.
    int fetches(const std::string& url) { return net->fetches[url]; }

    ::tessiva::testing::TempDir dir{"flm-expiry"};
    std::shared_ptr<MemoryDownloader> net = std::make_shared<MemoryDownloader>();
    int64_t now = 1'000'000;
    // Declared last so that it is destroyed first, while the clock it reads through this still
    // exists.
    std::unique_ptr<Manager> m;
};

TEST_F(ExpiryTest, AListIsFetchedAgainOnlyOnceItsPeriodHasPassed) {
    manager();
    EXPECT_EQ(regularUpdate().updated_list_size(), 2);  // never downloaded: due
    const std::string ads = "https://lists.example/ads.txt";
    const std::string local = "file:///lists/local.txt";

    // One second short of the 3600 in the catalogue, so the count stays at the first download.
    now += 3599;
    regularUpdate();
    EXPECT_EQ(fetches(ads), 1);

    now += 1;  // the catalogue's one hour has passed
    regularUpdate();
    EXPECT_EQ(fetches(ads), 2);
    EXPECT_EQ(fetches(local), 1);  // the list's own "Expires: 10 days" holds

    // The local list was fetched at 1,000,000 and the clock now stands at 1,867,600. That is
    // 864,000 seconds for its ten days plus the 3600 already passed.
    now += 10 * 86400;
    regularUpdate();
    EXPECT_EQ(fetches(local), 2);
}

// The clock does not move between the two passes, so the second fetch of the local list can come
// only from the setting. The remote list still keeps its period.
TEST_F(ExpiryTest, LocalListsCanIgnoreExpiry) {
    manager(true);
    regularUpdate();
    regularUpdate();
    EXPECT_EQ(fetches("file:///lists/local.txt"), 2);
    EXPECT_EQ(fetches("https://lists.example/ads.txt"), 1);
}

TEST_F(ExpiryTest, DisabledListsWaitUnlessStatusIsIgnored) {
    manager();
    pb::EnableFilterListsRequest disable;
    // is_enabled is left unset, which reads as false, so this call disables list 2.
    disable.add_ids(2);
    m->call(1, encode(disable));
    regularUpdate();
    EXPECT_EQ(fetches("https://lists.example/ads.txt"), 0);

    pb::UpdateFiltersByIdsRequest byIds;
    byIds.add_ids(2);
    // Without this flag the disabled state would hold the list back here as well.
    byIds.set_ignore_filters_status(true);
    const auto result = decode<pb::UpdateFiltersByIdsResponse>(m->call(11, encode(byIds)))->result();
    EXPECT_EQ(result.updated_list_size(), 1);
    EXPECT_EQ(fetches("file:///lists/local.txt"), 1);  // not asked for
}

TEST_F(ExpiryTest, AnUnchangedListOnlyMovesItsDownloadTime) {
    manager();
    regularUpdate();
    pb::GetStoredFilterMetadataByIdRequest get;
    get.set_id(2);
    const auto before = decode<pb::GetStoredFilterMetadataByIdResponse>(m->call(6, encode(get)))->filter_list();
    // Past the 3600 seconds of list 2 but far short of the ten days of list 3, so only list 2 is
    // fetched. Its text is the same as before, so it does not count as updated.
    now += 7200;
    EXPECT_EQ(regularUpdate().updated_list_size(), 0);
    const auto after = decode<pb::GetStoredFilterMetadataByIdResponse>(m->call(6, encode(get)))->filter_list();
    EXPECT_EQ(after.time_updated(), before.time_updated());
    EXPECT_EQ(after.last_download_time(), now);
}

TEST_F(ExpiryTest, TheLooseTimeoutBoundsTheWholePass) {
    manager();
    // Set after manager(), so reading the catalogue does not move the clock. The first download
    // takes the pass to six seconds, over the limit of five; the other list is then reported as
    // remaining, not as an error.
    net->onFetch = [this] { now += 6; };  // every download takes six seconds
    pb::UpdateFiltersRequest request;
    request.set_ignore_filters_expiration(true);
    request.set_loose_timeout(5);
    const auto result = decode<pb::UpdateFiltersResponse>(m->call(9, encode(request)))->result();
    EXPECT_EQ(result.updated_list_size(), 1);
    EXPECT_EQ(result.remaining_filters_count(), 1);
    EXPECT_EQ(result.filters_errors_size(), 0);
}

}  // namespace
}  // namespace tessiva::flm::library
