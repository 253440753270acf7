// The conversion stage of the Safari update (grouping, the six blockers' conversions,
// the rule files written) on a custom list of regular-expression rules each under the
// per-rule cap, with the user rules beside it, or (--user) the same lines as the user
// rules, which every blocker gets; each size in a process of its own, so that its peak
// resident memory is its own.
//   tessiva_app_pipeline_bench [--user] [sizes...]   (default: 2000 5000)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/pipeline/conversion/SafariConverter.h"
#include "app/storage/folders/FileStorage.h"
#include "shared/logger/Logger.h"

namespace {

using namespace tessiva;
using namespace tessiva::app;

// A figure of /proc/self/status, in kB.
long statusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Eight classes after a head of its own: about 512 states in WebKit's automaton alone.
std::vector<std::string> regexLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const std::string head = {char('a' + i / 676 % 26), char('a' + i / 26 % 26), char('a' + i % 26)};
        std::string line = "/" + head;
        for (int k = 0; k < 8; ++k) line += "[" + head + "q]";
        lines.push_back(line + "$/");
    }
    return lines;
}

class NoEngine final : public AdvancedRulesBuilder {
public:
    void buildFilterEngine(const std::string&) override {}
};

void measure(int count, bool asUserRules) {
    const auto folder = std::filesystem::temp_directory_path() / ("pipeline-bench-" + std::to_string(::getpid()));
    auto storage = std::make_shared<SafariFiltersStorageImpl>(std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(folder))));
    auto converter = std::make_shared<SafariConverterImpl>(
        std::make_shared<FiltersConverterImpl>(std::make_shared<converter::ContentBlockerConverter>()), storage,
        std::make_shared<NoEngine>(), GroupingIds{-1, -2, 1000});
    std::vector<std::string> user = {"||user.example^", "example.org##.banner"};
    std::vector<flm::ActiveFilterInfo> filters;
    if (asUserRules) {
        auto lines = regexLines(count);
        user.insert(user.end(), lines.begin(), lines.end());
    } else {
        filters.push_back({1000001, 1000, regexLines(count), false});
    }
    filters.push_back({-1, -1, std::move(user), true});
    const long before = statusKilobytes("VmRSS");
    const auto began = std::chrono::steady_clock::now();
    auto stream = converter->convertRulesAndSave(std::move(filters), true, std::make_shared<RunProgress>(4));
    const auto totals = runtime::blockOn(
        runtime::poolExecutor(), [](runtime::AsyncStream<SafariConversionResult> results) -> runtime::Task<ConversionInfo> {
            ConversionInfo last;
            while (auto result = co_await results.next())
                if (result->succeeded()) last = std::get<ConversionInfo>(result->conversionInfo);
            co_return last;  // the advanced result comes last, with the run's totals
        }(stream));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%d %s: %.1f s, resident before %ld MB, peak %ld MB; %lld entries written, %lld rules refused\n",
                count, asUserRules ? "user rules" : "list lines", seconds, before / 1024, statusKilobytes("VmHWM") / 1024,
                static_cast<long long>(totals.safariRulesCount), static_cast<long long>(totals.errorsCount));
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // The refused rules' warnings would be most of the time measured.
    Logger::shared().setLogLevel(LogLevel::error);
    std::vector<int> sizes;
    bool asUserRules = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--user")
            asUserRules = true;
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {2000, 5000};
    for (const int count : sizes) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            measure(count, asUserRules);
            std::fflush(stdout);
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%d: the conversion failed\n", count);
    }
    return 0;
}
