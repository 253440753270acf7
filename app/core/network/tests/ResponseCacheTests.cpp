/*
 * Pins down a response cache's limits and rules: how much it may keep on disk, how long an entry
 * stays fresh, which answers may be stored and which requests may use it. The first test writes
 * real files below a temporary directory and measures them there; the second calls the cache's
 * rules directly, without creating a cache. Times are passed in as arguments, so no test has to
 * wait.
 */
#include <gtest/gtest.h>

#include "app/core/network/ResponseCache.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

NetworkResponse answer(std::string body, std::map<std::string, std::string> headers = {{"Cache-Control", "max-age=60"}}) {
    return {200, std::move(body), std::move(headers)};
}

TEST(ResponseCacheTest, DiskAndMemoryStayWithinTheirCapacities) {
    testing::TempDir dir;
    ResponseCache cache(dir.path() / "c", 8, 400);
    const auto now = ResponseCache::Clock::now();
    // Three bodies of 150 bytes make 450, over the disk limit of 400, so at least one older entry
    // has to go while the newest must survive.
    cache.store("http://a/1", answer(std::string(150, 'a')), now);
    cache.store("http://a/2", answer(std::string(150, 'b')), now);
    cache.store("http://a/3", answer(std::string(150, 'c')), now);
    size_t total = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "c")) total += file.file_size();
    EXPECT_LE(total, 400u);
    EXPECT_TRUE(cache.lookup("http://a/3"));
    // Too large for the memory part, read back from disk.
    EXPECT_EQ(cache.lookup("http://a/3")->response.body, std::string(150, 'c'));
}

TEST(ResponseCacheTest, FreshnessAndStorability) {
    const auto now = ResponseCache::Clock::now();
    ResponseCache::Entry entry{answer("x"), now, std::chrono::seconds(60), false};
    EXPECT_TRUE(entry.isFresh(now + std::chrono::seconds(59)));
    EXPECT_FALSE(entry.isFresh(now + std::chrono::seconds(61)));
    entry.mustRevalidate = true;
    EXPECT_FALSE(entry.isFresh(now));

    // A validator alone is enough to store an answer, and its lower-case header name has to be
    // recognized.
    EXPECT_TRUE(ResponseCache::isStorable(answer("x", {{"etag", "\"1\""}})));
    EXPECT_FALSE(ResponseCache::isStorable(answer("x", {})));
    EXPECT_FALSE(ResponseCache::isStorable(answer("x", {{"Cache-Control", "max-age=60"}, {"Set-Cookie", "a=b"}})));
    // The same header makes a 200 answer storable, so here the status decides.
    EXPECT_FALSE(ResponseCache::isStorable({404, "", {{"Cache-Control", "max-age=60"}}}));

    NetworkRequest withCredentials{URLRequest{"http://a/"}, RequestCachePolicy::useProtocolCachePolicy};
    withCredentials.request.headers = {{"authorization", "Bearer x"}};
    EXPECT_FALSE(ResponseCache::appliesTo(withCredentials));
    NetworkRequest post{URLRequest{"http://a/", "POST"}, RequestCachePolicy::useProtocolCachePolicy};
    EXPECT_FALSE(ResponseCache::appliesTo(post));
}

}  // namespace
}  // namespace tessiva::app
