/*
 * These tests exercise ContentFilterCompiler against a store folder inside a temporary directory
 * that each test makes for itself, so no test sees rules stored by another. They follow a rule
 * list from compile through contains to remove, check the errors given for refused input, and call
 * one shared compiler from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

TEST(ContentFilterCompilerTest, CompilesValidRulesAndStoresThemUnderTheIdentifier) {
    testing::TempDir dir;
    ContentFilterCompiler compiler(dir / "store");
    const auto result =
        compiler.compile("com.example.blocker", R"([{"trigger":{"url-filter":".*ads"},"action":{"type":"block"}}])");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(compiler.contains("com.example.blocker"));
    EXPECT_FALSE(compiler.contains("com.example.other"));
    EXPECT_TRUE(compiler.remove("com.example.blocker"));
    EXPECT_FALSE(compiler.contains("com.example.blocker"));
    // Removing an identifier that is already gone reports false, so the return value tells whether
    // something was there to delete.
    EXPECT_FALSE(compiler.remove("com.example.blocker"));
}

TEST(ContentFilterCompilerTest, ReportsWebKitsReasonForARefusal) {
    testing::TempDir dir;
    ContentFilterCompiler compiler(dir / "store");
    // An empty message means the exact wording is not pinned: for the trigger without a
    // url-filter, the loop only asks that some error text is present.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"not json", "Failed to parse the JSON String."},
        {R"([{"trigger":{"url-filter":"[z-a]"},"action":{"type":"block"}}])", "Invalid or unsupported regular expression."},
        {R"([{"trigger":{},"action":{"type":"block"}}])", ""},
    };
    for (const auto& [json, message] : refused) {
        const auto result = compiler.compile("refused", json);
        EXPECT_FALSE(result.ok) << json;
        EXPECT_FALSE(result.error.empty());
        if (!message.empty()) {
            EXPECT_EQ(result.error, message);
        }
    }
    // All refusals used this one identifier, so a single check shows that none of them left an
    // entry behind.
    EXPECT_FALSE(compiler.contains("refused"));
}

TEST(ContentFilterCompilerTest, CallersOnManyThreadsAreServed) {
    testing::TempDir dir;
    ContentFilterCompiler compiler(dir / "store");
    std::vector<std::thread> threads;
    // Atomic because the six workers increment it concurrently; gtest expectations stay on the
    // main thread, after the joins.
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            const auto r = compiler.compile("blocker" + std::to_string(i),
                                            R"([{"trigger":{"url-filter":"^https?://ads\\."},"action":{"type":"block"}}])");
            if (r.ok) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
}

}  // namespace
}  // namespace tessiva::platform
