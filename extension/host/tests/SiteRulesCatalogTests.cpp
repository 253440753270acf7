#include <gtest/gtest.h>

#include "engine/ConverterRuleParser.h"
#include "extension/host/AdvancedBlockerHandler.h"
#include "extension/host/SiteRulesCatalog.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;

std::shared_ptr<engine::WebExtension> makeEngine(const std::filesystem::path& dir) {
    return std::make_shared<engine::WebExtension>(
        dir, std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4));
}

// The catalog lists exactly the hosts whose pages get other rules than the most
// specific listed host above them (or any host), each with what its top page's request
// gets: a host with rules of its own, a host where a generic rule is excepted, a
// subdomain allowlisted under a host with rules. A domain under any public suffix names
// no host; its pages still get their rules from their request.
TEST(SiteRulesCatalog, ListsEachHostWhosePagesGetOtherRulesThanAnyHost) {
    tessiva::testing::TempDir dir{"site-rules-catalog"};
    auto engine = makeEngine(dir.path());
    engine->buildFilterEngine(
        "#%#window.everywhere = 1;\n"
        "~quiet.test#%#window.loud = 1;\n"
        "example.org#$#.ad { display: none !important; }\n"
        "example.org#%#//scriptlet('set-constant', 'ads', 'false')\n"
        "@@||calm.example.org^$document\n"
        "shop.*#$#.promo { display: none !important; }\n");
    const json catalog = siteRulesCatalog(*engine, true);

    EXPECT_EQ(catalog.at("generic").at("js"), json({"window.everywhere = 1;", "window.loud = 1;"}));
    json hosts = json::object();
    for (const auto& [host, payload] : catalog.at("hosts").items()) hosts[host] = payload;
    ASSERT_EQ(hosts.size(), 3u) << catalog.dump();
    EXPECT_EQ(hosts.at("calm.example.org"), emptyRulesPayload());
    EXPECT_EQ(hosts.at("quiet.test").at("js"), json({"window.everywhere = 1;"}));
    EXPECT_EQ(hosts.at("example.org").at("css"), json({".ad { display: none !important; }"}));
    EXPECT_EQ(hosts.at("example.org").at("scriptlets"),
              json({{{"name", "set-constant"}, {"args", {"ads", "false"}}}}));
    for (const char* host : {"quiet.test", "example.org", "calm.example.org"}) {
        SCOPED_TRACE(host);
        const std::string url = std::string("https://") + host + "/";
        EXPECT_EQ(hosts.at(host), rulesPayload(*engine, url, url)) << "what the top page's request gets";
    }
}

// Rules off, or no build yet: every page gets nothing, and no host is listed.
TEST(SiteRulesCatalog, IsEmptyWithRulesOffOrWithoutABuild) {
    tessiva::testing::TempDir dir{"site-rules-catalog-empty"};
    auto engine = makeEngine(dir.path());
    const json empty = {{"generic", emptyRulesPayload()}, {"hosts", json::object()}};
    EXPECT_EQ(siteRulesCatalog(*engine, true), empty) << "no build";
    engine->buildFilterEngine("example.org#%#window.x = 1;\n#%#window.y = 1;\n");
    EXPECT_EQ(siteRulesCatalog(*engine, false), empty) << "rules off";
    EXPECT_EQ(siteRulesCatalog(*engine, true).at("hosts").size(), 1u);
}

}  // namespace
}  // namespace tessiva::extension
