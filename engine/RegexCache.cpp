#include "engine/RegexCache.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace tessiva::engine::regex {

namespace {

// Steps of the matcher's own clock, about a millisecond each.
constexpr int32_t kTimeLimitSteps = 200;

struct Cache {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const icu::RegexPattern>> compiled;
    std::unordered_set<std::string> failed;
};

Cache& cache() {
    static Cache* instance = new Cache();  // lives as long as the process, also for late callers
    return *instance;
}

// The compiled pattern, or nothing for one that does not compile.
std::shared_ptr<const icu::RegexPattern> patternFor(const std::string& pattern) {
    Cache& c = cache();
    {
        std::shared_lock read(c.mutex);
        if (auto it = c.compiled.find(pattern); it != c.compiled.end()) return it->second;
        if (c.failed.count(pattern)) return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    std::unique_lock write(c.mutex);
    if (U_FAILURE(status) || !compiled) {
        c.failed.insert(pattern);
        return nullptr;
    }
    auto [it, inserted] = c.compiled.emplace(pattern, std::move(compiled));
    return it->second;
}

}  // namespace

bool search(const std::string& pattern, const icu::UnicodeString& text) {
    auto compiled = patternFor(pattern);
    if (!compiled) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    // A page lookup must not hang on an expression that backtracks without end; one
    // that runs out of time does not match.
    matcher->setTimeLimit(kTimeLimitSteps, status);
    bool found = matcher->find(0, status);
    return U_SUCCESS(status) && found;
}

CacheCounts counts() {
    Cache& c = cache();
    std::shared_lock read(c.mutex);
    return {c.compiled.size(), c.failed.size()};
}

}  // namespace tessiva::engine::regex
