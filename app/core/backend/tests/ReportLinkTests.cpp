/*
 * Checks how a problem report becomes a list of query items and then a link to the forward page.
 * The tests start from the same link parameters and sample report, change one thing where needed,
 * and compare the results with fixed texts. Item order is checked on the list itself, while single
 * values are looked up through a map. The link tests cover the prefix, escaping, a base that is
 * not a URL and the short form used when the link would be too long.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/backend/ReportLink.h"
#include "app/core/urlschemes/UrlComponents.h"

namespace tessiva::app::ReportsWebAPI {
namespace {

using namespace std::chrono;

// The first member is the action. It is left unset here, and the tests still expect "report" in
// the items and the link.
const ForwardLinkParams kPopup{std::nullopt, "mac-tessiva", "APPID", "safari_popup", "3.0"};

// The product's own inputs for a report from the popup.
ReportParams popupReport() {
    ReportParams p;
    p.productType = ProductType::macTessiva;
    p.productVersion = "3.0";
    // The leading word "Version" is expected to come out as "MacOS", with the rest unchanged.
    p.systemVersion = systemVersionText("Version 12.5.0 (Build 6.1.0-18-amd64)");
    p.browser = Browser{};
    p.url = "https://site.example/page?a=1";
    p.filters = std::vector<long long>{1, 2, 224};
    p.filtersLastUpdate = sys_days{2024y / 3 / 5} + 7h + 8min + 9s;
    // The first name holds a comma and the first address is a local file; the second filter has no
    // name. Each takes a different path in the custom_filters text.
    p.customFilters = std::vector<FilterSubscription>{FilterSubscription::make("Ads, extra", "file:///home/u/ads.txt"),
                                                      FilterSubscription::make(std::nullopt, "https://l.example/x.txt")};
    p.extensionsEnabled = true;
    p.extensions = std::vector<Extension>{Extension::make("Brakvel Extra", ExtensionType::script, std::nullopt)};
    p.advancedRules = false;
    return p;
}

// Order and repeated names are lost here, the last value winning, and an item without a value
// reads as an empty string. Tests that care about order must use the item list.
std::map<std::string, std::string> values(const std::vector<QueryItem>& items) {
    std::map<std::string, std::string> out;
    for (const auto& item : items) out[item.name] = item.value.value_or("");
    return out;
}

TEST(ReportLinkTest, PopupReportHasItsItemsInOrder) {
    const auto items = reportItems(kPopup, popupReport());
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    const std::vector<std::string> expected{"action", "app", "appid", "from", "v", "product_type", "product_version",
                                            "system_version", "browser", "url", "filters", "filters_last_update",
                                            "custom_filters", "extensions.enabled", "extensions", "advanced_rules"};
    EXPECT_EQ(names, expected);
    const auto v = values(items);
    EXPECT_EQ(v.at("action"), "report");
    EXPECT_EQ(v.at("from"), "safari_popup");
    EXPECT_EQ(v.at("product_type"), "mtessiva");
    EXPECT_EQ(v.at("system_version"), "MacOS 12.5.0 (Build 6.1.0-18-amd64)");
    EXPECT_EQ(v.at("filters"), "1.2.224");
    EXPECT_EQ(v.at("filters_last_update"), "2024-03-05-07-08-09");
    EXPECT_EQ(v.at("custom_filters"), "Ads| extra (url: none),none (url: https://l.example/x.txt)");
    EXPECT_EQ(v.at("extensions"), "Brakvel Extra (script; url: none)");
    EXPECT_EQ(v.at("advanced_rules"), "false");
}

TEST(ReportLinkTest, DateIsUtcWhateverTheLocalZone) {
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    // This zone is 14 hours ahead of UTC, so formatting in local time would give 21-08-09 instead
    // of 07-08-09.
    const auto v = values(reportItems(kPopup, popupReport()));
    // The zone is put back before the expectation, so later tests in this process don't inherit
    // it.
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(v.at("filters_last_update"), "2024-03-05-07-08-09");
}

TEST(ReportLinkTest, ExtensionsOnlyWhenEnabled) {
    auto p = popupReport();
    p.extensionsEnabled = false;
    const auto v = values(reportItems(kPopup, p));
    EXPECT_EQ(v.at("extensions.enabled"), "false");
    // The item must be missing altogether, not present with an empty value.
    EXPECT_FALSE(v.count("extensions"));
}

TEST(ReportLinkTest, LinkIsEscapedOnTheForwardPage) {
    const auto link = reportLink(kPopup, popupReport(), "https://reports.example");
    ASSERT_TRUE(link);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(link->rfind("https://reports.example/forward.html?action=report&app=mac-tessiva&appid=APPID", 0), 0u);
    const auto parsed = UrlComponents::parse(*link);
    ASSERT_TRUE(parsed);
    // The page address has its own "?" and "=", so it comes back whole only if it was escaped as a
    // single value.
    EXPECT_EQ(parsed->firstQueryValue("url"), "https://site.example/page?a=1");
    EXPECT_FALSE(reportLink(kPopup, popupReport(), "not a base"));
}

TEST(ReportLinkTest, OversizeLinkKeepsOnlyActionAndError) {
    auto p = popupReport();
    // The page address alone is 21 bytes over the limit, so the link is too long whatever else it
    // carries.
    p.url = "https://site.example/" + std::string(kMaxLinkBytes, 'a');
    EXPECT_EQ(reportLink(kPopup, p, "https://reports.example"),
              "https://reports.example/forward.html?action=report&error=oversize");
    // A caller's own action must survive in the short form too.
    ForwardLinkParams custom = kPopup;
    custom.action = "complain";
    EXPECT_EQ(reportLink(custom, p, "https://reports.example"),
              "https://reports.example/forward.html?action=complain&error=oversize");
}

TEST(ReportLinkTest, SystemVersionWithoutBlankStaysAsItIs) {
    EXPECT_EQ(systemVersionText("12.5"), "12.5");
}

}  // namespace
}  // namespace tessiva::app::ReportsWebAPI
