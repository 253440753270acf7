// Families of rules each cheap alone, from a handful to thousands, each family in one
// blocker: the time the conversion takes and its peak resident memory, the rules it
// keeps and refuses, and the time WebKit's own compiler takes for what it keeps and for
// that with the first refused rule put back (the other direction of the bound).
//   tessiva_converter_bench_families [largest size]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "converter/ContentBlockerConverter.h"
#include "platform/contentfilter/ContentFilterCompiler.h"

namespace {

using namespace tessiva;
using Clock = std::chrono::steady_clock;

std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// The i-th of up to 36 heads, then two-letter heads.
std::string head(int i) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (i < 36) return std::string(1, alphabet[static_cast<std::size_t>(i)]);
    return std::string{alphabet[static_cast<std::size_t>(i / 36 % 36)], alphabet[static_cast<std::size_t>(i % 36)]};
}

struct Family {
    const char* name;
    std::function<std::string(int)> rule;
};

const Family kFamilies[] = {
    {"negated class nine times between two copies", [](int i) { return "/" + head(i) + repeated("[^\\/]", 9) + head(i) + "/"; }},
    {"a letter pair before ..$", [](int i) { return "/" + head(i / 26 % 36) + head(i % 26) + "..$/"; }},
    {"windows x$ x.$ x..$", [](int i) { return "/" + head(i / 3) + "x" + std::string(static_cast<std::size_t>(i % 3), '.') + "$/"; }},
    {"the same with digit heads and [^.]", [](int i) { return "/" + head(26 + i % 10) + head(i / 10) + repeated("[^.]", 9) + head(26 + i % 10) + "/"; }},
    {"eight classes after a head", [](int i) { return "/" + head(i) + repeated("[" + head(i) + "q]", 8) + "$/"; }},
    {"eight classes after one head", [](int i) { return "/q" + repeated("[q" + head(i) + "]", 8) + "$/"; }},
    {"shared head, classes after it", [](int i) { return "/\\/ads\\/.*" + head(i) + repeated("[^\\/]", 6) + "x/"; }},
    {"one 13-class filter on many sites", [](int i) { return "/a" + repeated("[ab]", 13) + "$/$domain=site" + std::to_string(i) + ".example"; }},
};

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double compileSeconds(const platform::ContentFilterCompiler& webkit, const std::string& json, bool& ok) {
    const auto started = Clock::now();
    ok = webkit.compile("family", json).ok;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 5000;
    const auto store = std::filesystem::temp_directory_path() / ("tessiva-families-" + std::to_string(getpid()));
    const platform::ContentFilterCompiler webkit(store);
    std::printf("%-45s %6s %6s %7s %9s %9s %10s %14s\n", "family", "rules", "kept", "refused", "convert s", "peak MB",
                "WebKit s", "+1 refused s");
    for (const Family& family : kFamilies) {
        for (int size = 6; size <= largest; size *= 4) {
            std::vector<std::string> rules;
            for (int i = 0; i < size; ++i) rules.push_back(family.rule(i));
            const auto started = Clock::now();
            const auto result = converter::ContentBlockerConverter().convertArray(rules, converter::SafariVersion::Case::safari26, false);
            const double convert = std::chrono::duration<double>(Clock::now() - started).count();
            bool ok = false;
            const double compile = compileSeconds(webkit, result.safariRulesJSON, ok);
            // The other direction: what the first refused rule would have cost, put back
            // beside what was kept (its url filter, the text between its slashes).
            std::string refusedToo = "-";
            if (!result.refusedRules.empty() && size <= 96) {
                const std::string& text = result.refusedRules.front().ruleText;
                auto entries = nlohmann::json::parse(result.safariRulesJSON);
                entries.push_back({{"trigger", {{"url-filter", text.substr(1, text.rfind('/') - 1)}}},
                                   {"action", {{"type", "block"}}}});
                bool withOk = false;
                char figure[32];
                std::snprintf(figure, sizeof figure, "%.2f", compileSeconds(webkit, entries.dump(), withOk));
                refusedToo = figure;
            }
            std::printf("%-45s %6d %6lld %7zu %9.2f %9.1f %9.2f%s %14s\n", family.name, size,
                        static_cast<long long>(result.safariRulesCount), result.refusedRules.size(), convert,
                        static_cast<double>(peakKilobytes()) / 1024.0, compile, ok ? "" : "!", refusedToo.c_str());
        }
    }
    std::filesystem::remove_all(store);
    // The compiler's staging folder lives beside its store.
    std::filesystem::remove_all(store.string() + ".staging");
    return 0;
}
