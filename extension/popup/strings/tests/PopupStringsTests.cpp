/*
 * Checks the lookup at two levels. LocalizedKey is tried on small tables written to a temporary
 * directory, for the fallback order and for two threads racing to the first read. The popup's own
 * keys are then checked against the built bundle under TESSIVA_BUNDLE_DIR, so that test needs the
 * bundle's files in place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <regex>
#include <thread>

#include "extension/popup/strings/LocalizedKey.h"
#include "extension/popup/strings/PopupStrings.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

TEST(LocalizedKeyTest, FallsBackToEnglishThenToTheKey) {
    tessiva::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "strings");
    dir.write("strings/de.json", R"({"item_title_secure_page": "Sichere Seite"})");
    dir.write("strings/en.json", R"({"item_title_secure_page": "Secure page", "info_error_subtitle": "Please try again"})");
    const auto german = std::make_shared<const Bundle>(dir.path(), "de");
    const auto source = [german] { return german; };

    struct Row {
        const char* key;
        const char* text;
    };
    const std::vector<Row> rows{
        {"item_title_secure_page", "Sichere Seite"},
        {"info_error_subtitle", "Please try again"},     // missing in German
        {"info_button_title_restart", "info_button_title_restart"},  // missing in English too
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // The temporary key lives until the comparison is done, so the reference from text() is
        // still valid here.
        EXPECT_EQ(LocalizedKey(row.key, source).text(), row.text);
    }
}

TEST(LocalizedKeyTest, TwoFirstReadersComputeTheTextOnce) {
    tessiva::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "strings");
    dir.write("strings/en.json", R"({"item_title_block_element": "Block element"})");
    const auto english = std::make_shared<const Bundle>(dir.path(), "en");
    std::atomic<int> lookups = 0;
    const LocalizedKey key("item_title_block_element", [&] {
        ++lookups;
        return english;
    });

    // Holds both threads until each has started; without it the first could finish its lookup
    // before the second begins, and the race would go untested.
    std::barrier start(2);
    const std::string* seen[2] = {nullptr, nullptr};
    auto reader = [&](int i) {
        start.arrive_and_wait();
        seen[i] = &key.text();
    };
    std::thread first(reader, 0);
    std::thread second(reader, 1);
    first.join();
    second.join();
    EXPECT_EQ(lookups, 1);
    // Equal addresses show that both readers got the one stored string, not equal copies.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(*seen[0], "Block element");
}

TEST(PopupStringsTest, TheShippedTableHasEveryKey) {
    const Bundle english(std::filesystem::path(TESSIVA_BUNDLE_DIR) / "share/tessiva/extension", "en");
    // %1$lld and %2$@ are the only placeholders the counters may use.
    const std::regex placeholder(R"(%(\d+\$)?[a-z@]+)");
    // The wider pattern finds placeholders and this one decides which are allowed: "%lld" is found
    // but refused, because it lacks the position "1$".
    const std::regex counterPlaceholder(R"(%1\$lld|%2\$@)");
    for (std::string_view key : localized::base::allKeys()) {
        SCOPED_TRACE(std::string(key));
        const std::string text = english.localizedString(key, Localized::kDefaultTable);
        // Text equal to its key is what the fallback gives for a missing entry.
        EXPECT_NE(text, key);
        const bool counter = key == "item_stats_ads_blocked" || key == "item_stats_trackers_blocked";
        for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
            EXPECT_TRUE(counter && std::regex_match(it->str(), counterPlaceholder)) << it->str();
        }
        if (counter) {
            EXPECT_NE(text.find("%2$@"), std::string::npos);
        }
    }
}

TEST(PopupStringsTest, KeysReadTheExtensionsOwnTable) {
    const std::string& first = localized::base::info_error_subtitle();
    // The same address twice means that the second call reused the accessor's static key.
    EXPECT_EQ(&first, &localized::base::info_error_subtitle());
    EXPECT_NE(first, "info_error_subtitle");
    // Adding or removing a key means changing this number too: 7 item keys and 20 info keys.
    EXPECT_EQ(localized::base::allKeys().size(), 27u);
}

}  // namespace
}  // namespace tessiva::extension
