/*
 * Checks the blocker table against literal values, the strictness of lookup by text, and the JSON
 * form, including the exception for values that name no type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/storage/blockers/SafariBlockerType.h"

using namespace tessiva::app;
using nlohmann::json;

TEST(SafariBlockerType, TableOfCases) {
    const auto& all = allSafariBlockerTypes();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.back(), SafariBlockerType::advanced);
    // The round trip fails if two rows share a text, because the scan stops at the first match.
    // Two swapped rows would still pass; the literals below pin the rows they name.
    for (auto type : all) EXPECT_EQ(safariBlockerTypeFromRaw(rawValue(type)), type);
    EXPECT_EQ(rawValue(SafariBlockerType::socialWidgetsAndAnnoyances), "socialWidgetsAndAnnoyances");
    EXPECT_EQ(ruleFileName(SafariBlockerType::socialWidgetsAndAnnoyances), "blocking-content-rules-social");
    EXPECT_EQ(bundleIdentifier(SafariBlockerType::socialWidgetsAndAnnoyances), "com.brakvel.safari.Brakvel.BlockerSocial");
    EXPECT_EQ(ruleFileName(SafariBlockerType::general), "blocking-content-rules");
    EXPECT_EQ(ruleFileName(SafariBlockerType::advanced), ".webext/rules.txt");
    EXPECT_EQ(bundleIdentifier(SafariBlockerType::advanced), "com.brakvel.safari.Brakvel.Extension");
}

TEST(SafariBlockerType, CreationIsExact) {
    // "social" ends a rules file name but is no type's text; "General" differs only in case and
    // "advanced " only by a trailing space.
    for (const char* text : {"social", "General", "", "adsBlockedTotal", "advanced "})
        EXPECT_FALSE(safariBlockerTypeFromRaw(text)) << text;
}

TEST(SafariBlockerType, EncodesAsItsText) {
    EXPECT_EQ(json(SafariBlockerType::advanced), json("advanced"));
    EXPECT_EQ(json("general").get<SafariBlockerType>(), SafariBlockerType::general);
    EXPECT_THROW(json("social").get<SafariBlockerType>(), json::other_error);
    EXPECT_THROW(json(3).get<SafariBlockerType>(), json::other_error);
}
