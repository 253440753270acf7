/*
 * Checks how the level table is built from the servers file and then changed by a developer
 * configuration. Server hosts go through URLFilterServers into a built-in table, and
 * URLFilterLevelConfigurations lays the overrides over it while still offering the built-in one.
 * Tests write real files into a temporary folder that belongs to the fixture, and read the
 * captured log to see which levels were reported as overridden. A log capture has to be open
 * before the configurations object is used, or the line would be missed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"
#include "app/urlfilter/levels/URLFilterLevelOverrides.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using Level = URLFilterProtectionLevel;
using tessiva::testing::ScopedLogCapture;
using tessiva::testing::TempDir;

namespace {

// Prefix of the log line that lists overridden levels. overrideLines cuts it off, so the wording
// here has to match the logged text exactly or every expected line would seem to be missing.
constexpr const char* kOverridesLine = "[DevConfig] URL filter overrides active for: ";

// No host ends in a slash, because the table joins paths such as /pir/bloom-safe.json directly to
// the filters host.
const URLFilterServers kServers{"https://pir.test", "https://issuer.test", "https://filters.test"};

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode is narrowed to owner read and write.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
}

struct LevelConfigurationTest : ::testing::Test {
    TempDir dir;

    // A developer configuration holding `devConfig` (none: no file at all).
    DeveloperConfig config(const std::optional<std::string>& devConfig) {
        // Passing nothing does not delete a file left by an earlier call, so a test that calls
        // this repeatedly has to remove the file itself. A file written here belongs to the
        // effective user, whose id is the one handed to DeveloperConfig.
        const auto path = dir.path() / "devConfig.json";
        if (devConfig) writeFile(path, *devConfig);
        return DeveloperConfig(path, ::geteuid());
    }

    // Returns what follows the prefix in each matching message, in log order. A message ending in
    // "active for: essential, safe" gives "essential, safe"; an empty result means that no
    // override was reported.
    std::vector<std::string> overrideLines(const ScopedLogCapture& capture) {
        std::vector<std::string> lines;
        for (const auto& text : capture.texts()) {
            auto at = text.find(kOverridesLine);
            if (at != std::string::npos) lines.push_back(text.substr(at + std::string(kOverridesLine).size()));
        }
        return lines;
    }
};

}  // namespace

TEST_F(LevelConfigurationTest, BuiltInTableOnTheDeploymentServers) {
    const auto table = defaultURLFilterConfigurations(kServers);
    ASSERT_EQ(table.size(), 3u);
    // Together with the size check, at(), which throws for a missing key, proves that the table
    // holds exactly the three known levels.
    for (auto level : kAllURLFilterProtectionLevels) {
        const auto& entry = table.at(level);
        EXPECT_EQ(entry.pirServerURL, "https://pir.test");
        EXPECT_EQ(entry.pirPrivacyPassIssuerURL, "https://issuer.test");
        EXPECT_EQ(entry.pirAuthenticationToken, "");
    }
    EXPECT_EQ(table.at(Level::essential).bloomParamsURL, "https://filters.test/pir/bloom-essential.json");
    EXPECT_EQ(table.at(Level::safe).bloomParamsURL, "https://filters.test/pir/bloom-safe.json");
    EXPECT_EQ(table.at(Level::family).bloomParamsURL, "https://filters.test/pir/bloom-family.json");
}

TEST_F(LevelConfigurationTest, ServersFileMustNameThreeHosts) {
    struct Case {
        std::optional<std::string> text;
        bool valid;
    };
    // The first row is the accepted form, and the others each spoil one thing: no file, no JSON, a
    // missing member, plain http, a trailing slash and an empty host. A new rule for the servers
    // file needs a row that differs from the first in that point alone.
    const Case cases[] = {
        {R"({"pirServer":"https://p.test","privacyPassIssuer":"https://i.test","filtersServer":"https://f.test"})", true},
        {std::nullopt, false},
        {"not json", false},
        {R"({"pirServer":"https://p.test","privacyPassIssuer":"https://i.test"})", false},
        {R"({"pirServer":"http://p.test","privacyPassIssuer":"https://i.test","filtersServer":"https://f.test"})", false},
        {R"({"pirServer":"https://p.test/","privacyPassIssuer":"https://i.test","filtersServer":"https://f.test"})", false},
        {R"({"pirServer":"https://p.test","privacyPassIssuer":"","filtersServer":"https://f.test"})", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each row its own file name. Without it, the row with no text would
        // find the valid file written by the first row.
        const auto path = dir.path() / ("servers" + std::to_string(n++) + ".json");
        if (c.text) writeFile(path, *c.text);
        // Opened anew for each row, so that a refusal logged for an earlier row cannot satisfy the
        // check for this one.
        ScopedLogCapture capture;
        auto servers = URLFilterServers::load(path);
        EXPECT_EQ(servers.has_value(), c.valid) << c.text.value_or("(no file)");
        if (!c.valid) {
            EXPECT_TRUE(capture.contains("URLFilter servers file")) << "a refusal says why";
        }
    }
}

// Loads the servers file from the built bundle, so a bundle with a missing or malformed file fails
// here. Only the built-in table is checked, since the shared developer configuration could change
// the effective one.
TEST_F(LevelConfigurationTest, TheBundleCarriesTheServers) {
    auto servers = URLFilterServers::load(std::filesystem::path(TESSIVA_BUNDLE_DIR) / "share/tessiva/URLFilterServers.json");
    ASSERT_TRUE(servers);
    URLFilterLevelConfigurations configurations(servers, DeveloperConfig::shared());
    EXPECT_EQ(configurations.defaultConfigurations().size(), 3u);
}

TEST_F(LevelConfigurationTest, DeveloperOverridesMerge) {
    const auto defaults = defaultURLFilterConfigurations(kServers);
    // Builds an expected table by copying the defaults and changing one level's entry. The copy
    // keeps the other two levels at their defaults, so an override that leaks into another level
    // makes the comparison fail.
    auto with = [&](Level level, auto change) {
        auto table = defaults;
        change(table.at(level));
        return table;
    };
    struct Case {
        const char* name;
        std::optional<std::string> devConfig;
        URLFilterLevelTable expected;
        std::vector<std::string> logged;
    };
    // Decoding is all or nothing: one empty URL or a numeric token discards valid overrides of
    // other levels too, so the "fixed" family token is lost along with the bad safe entry. Logging
    // follows the fields that were set, not those that changed: an empty token equals the default,
    // so the table stays the same, yet essential is still reported.
    const Case cases[] = {
        {"no file", std::nullopt, defaults, {}},
        {"no member", R"({"other": 1})", defaults, {}},
        {"null", R"({"url_filter": null})", defaults, {}},
        {"empty object", R"({"url_filter": {}})", defaults, {}},
        {"not an object", R"({"url_filter": [1]})", defaults, {}},
        {"level without fields", R"({"url_filter": {"safe": {}}})", defaults, {}},
        {"family token",
         R"({"url_filter": {"family": {"pir_authentication_token": "fixed"}}})",
         with(Level::family, [](auto& e) { e.pirAuthenticationToken = "fixed"; }),
         {"family"}},
        {"order of levels, not of members",
         R"({"url_filter": {"safe": {"pir_server_url": "https://other.test"},
                            "essential": {"bloom_params_url": "https://b.test/e.json"}}})",
         [&] {
             // Two levels change here, which the single-level helper cannot express. The JSON
             // names safe first, but the expected line is "essential, safe", so the report follows
             // the order of the levels.
             auto table = defaults;
             table.at(Level::safe).pirServerURL = "https://other.test";
             table.at(Level::essential).bloomParamsURL = "https://b.test/e.json";
             return table;
         }(),
         {"essential, safe"}},
        {"null member is absent",
         R"({"url_filter": {"safe": {"pir_server_url": null, "pir_privacy_pass_issuer_url": "https://x.test"}}})",
         with(Level::safe, [](auto& e) { e.pirPrivacyPassIssuerURL = "https://x.test"; }),
         {"safe"}},
        {"one empty URL voids every override",
         R"({"url_filter": {"family": {"pir_authentication_token": "fixed"}, "safe": {"bloom_params_url": ""}}})",
         defaults,
         {}},
        {"wrong member type voids every override",
         R"({"url_filter": {"family": {"pir_authentication_token": 5}, "safe": {"pir_server_url": "https://o.test"}}})",
         defaults,
         {}},
        {"empty token counts as active", R"({"url_filter": {"essential": {"pir_authentication_token": ""}}})", defaults,
         {"essential"}},
        {"unknown members are ignored",
         R"({"url_filter": {"family": {"colour": "red", "bloom_params_url": "https://b.test/f.json"}, "extra": 1}})",
         with(Level::family, [](auto& e) { e.bloomParamsURL = "https://b.test/f.json"; }),
         {"family"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the previous row; rows without a configuration would otherwise read
        // it. Removing a file that does not exist is no error.
        std::filesystem::remove(dir.path() / "devConfig.json");
        auto developerConfig = config(c.devConfig);
        // Starts before the configurations object exists, so the line is caught whether it is
        // written on construction or on first use.
        ScopedLogCapture capture;
        URLFilterLevelConfigurations configurations(kServers, developerConfig);
        EXPECT_EQ(configurations.configurations(), c.expected);
        EXPECT_EQ(configurations.defaultConfigurations(), defaults) << "the built-in table never changes";
        // Checked after configurations() has run. An empty list demands silence, so overrides that
        // were discarded must not be reported as active.
        EXPECT_EQ(overrideLines(capture), c.logged);
    }
}

TEST_F(LevelConfigurationTest, EffectiveTableIsComputedOnceUnderConcurrentFirstUse) {
    auto developerConfig = config(R"({"url_filter": {"family": {"pir_authentication_token": "fixed"}}})");
    ScopedLogCapture capture;
    URLFilterLevelConfigurations configurations(kServers, developerConfig);
    // The main thread does not read the table before these threads start, so a table computed on
    // first use is computed while four readers compete for it.
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] { EXPECT_EQ(configurations.configurations().at(Level::family).pirAuthenticationToken, "fixed"); });
    // All readers must finish before the file is rewritten, so that none of them can be the one to
    // meet the new contents.
    for (auto& t : readers) t.join();
    // A later change of the file has no effect in this process.
    writeFile(dir.path() / "devConfig.json", R"({"url_filter": {"safe": {"pir_authentication_token": "late"}}})");
    // The rewritten file sets the safe token to "late"; the empty default shows that the table
    // from the first read is kept for the life of the object.
    EXPECT_EQ(configurations.configurations().at(Level::safe).pirAuthenticationToken, "");
    // Exactly one line is expected. A second computation would log again and give two "family"
    // entries, even if both produced equal tables.
    EXPECT_EQ(overrideLines(capture), std::vector<std::string>{"family"});
}

// Without servers the table is empty instead of holding entries with blank URLs, so callers have
// to expect a lookup to find no level.
TEST_F(LevelConfigurationTest, WithoutServersThereIsNoEntry) {
    auto developerConfig = config(std::nullopt);
    URLFilterLevelConfigurations configurations(std::nullopt, developerConfig);
    EXPECT_TRUE(configurations.configurations().empty());
}
