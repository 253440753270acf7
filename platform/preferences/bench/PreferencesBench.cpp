// The group suite is read on every page load by the extension host: a read of an
// unchanged domain costs one stat() and a lookup; a read after another process's write
// re-parses the file once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/preferences/UserDefaults.h"

using namespace tessiva::platform;

namespace {

std::filesystem::path benchFolder() {
    // mkdtemp() replaces the trailing X's in place, so the template has to be a mutable string
    // rather than a temporary path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessiva-prefs-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

// Stores the whole starting domain with one setPersistentDomain() call. The 512-byte data value
// gives the file some bulk beyond the flags.
void fill(UserDefaults& defaults) {
    PreferenceDictionary values{{"protectionEnabled", true}, {"launchOnStartup", false}, {"advancedRules", true},
                                {"showSafariToolbarBadge", true}, {"statisticsResetToken", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"},
                                {"urlFilterBloomMetadata", PreferenceData(512, 7)}};
    defaults.setPersistentDomain(values, defaults.domainName());
}

void BM_ReadUnchangedGroupSuite(benchmark::State& state) {
    const auto folder = benchFolder();
    UserDefaults defaults("group.suite", folder);
    fill(defaults);
    // Nothing writes during the loop, so the timing covers repeated reads of a file that stays as
    // fill() left it.
    for (auto _ : state) benchmark::DoNotOptimize(defaults.boolForKey("protectionEnabled"));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadUnchangedGroupSuite);

// Two instances share one folder, so each write by one makes what the other has read out of date.
void BM_ReadAfterAnotherWriter(benchmark::State& state) {
    const auto folder = benchFolder();
    UserDefaults reader("group.suite", folder);
    UserDefaults writer("group.suite", folder);
    fill(writer);
    int64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The write runs with the timer paused, leaving only the read in the measurement.
        // Incrementing i changes the stored value each round.
        writer.set("counter", ++i);
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.integerForKey("counter"));
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadAfterAnotherWriter);

void BM_WriteOneKey(benchmark::State& state) {
    const auto folder = benchFolder();
    UserDefaults defaults("group.suite", folder);
    fill(defaults);
    int64_t i = 0;
    // Each iteration stores a different number, so no write repeats the value already there.
    for (auto _ : state) defaults.set("counter", ++i);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteOneKey);

}  // namespace
