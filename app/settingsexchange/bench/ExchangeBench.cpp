// Export and import of a large setup: 20 custom filters of 50 000 rules each and
// 50 000 user rules, over the in-memory supervisor, so the figures are the exchange's
// own (JSON, files, zip and unzip, the import frame). Peak RSS is the process's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "app/settingsexchange/service/ImportExportService.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "shared/files/FileUtils.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

using namespace exchange_fakes;
namespace fs = std::filesystem;

// Keeps the last payload posted, so the benchmark can read the import's outcome once the run
// returns.
class NoEvents final : public EventBus {
public:
    void post(AppEvent, std::optional<std::any> payload) override {
        // The cast throws std::bad_any_cast for a payload of another type, so this bus suits only
        // runs whose payloads are all ImportStatusDTO.
        if (payload) last = std::any_cast<ImportStatusDTO>(*payload);
    }
    ImportStatusDTO last;
};

double peakRssMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is a high-water mark that
    // doesn't fall when memory is freed.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void fill(FakeSupervisor& supervisor) {
    for (int f = 0; f < 20; ++f) {
        const int64_t id = 1000 + f;
        supervisor.addFilter(id, 101, true, true, "https://lists.example/custom" + std::to_string(f) + ".txt");
        std::vector<flm::FilterRule> rules;
        rules.reserve(50000);
        for (int r = 0; r < 50000; ++r)
            rules.push_back({"||ads" + std::to_string(r) + ".custom" + std::to_string(f) + ".example^$third-party", true});
        supervisor.state.rules[id] = std::move(rules);
    }
    // Lies past the ids 1000 to 1019 used above, so counting up from here doesn't meet a seeded
    // filter.
    supervisor.state.nextCustomId = 2000;
    std::vector<flm::FilterRule> user;
    // Every seventh rule is disabled, from r = 0 to r = 49994: 7143 disabled and 42857 enabled, so
    // both states pass through the exchange.
    for (int r = 0; r < 50000; ++r) user.push_back({"@@||site" + std::to_string(r) + ".example/path^", r % 7 != 0});
    supervisor.state.rules[0] = std::move(user);
    supervisor.addFilter(0, 0, true);
}

void BM_ExportThenImport(benchmark::State& state) {
    // Keeps info lines, such as those the export writes for each file, out of the timed work.
    Logger::shared().setLogLevel(LogLevel::error);
    // Stores, supervisor and service are rebuilt in each pass. That setup falls outside the clock
    // readings below but inside the time the framework itself reports.
    for (auto _ : state) {
        Stores stores;
        stores.defaults->setPersistentDomain({{"quitOption", int64_t(1)}, {"firstRun", false}}, kMainBundleIdentifier);
        auto supervisor = std::make_shared<FakeSupervisor>();
        fill(*supervisor);
        auto bus = std::make_shared<NoEvents>();
        ImportExportServiceImpl service(
            stores.service, supervisor, nullptr,
            std::make_shared<Legacy::Mapper>(std::make_shared<AllowBlockListRuleBuilderImpl>()), bus,
            ImportExportEnvironment{SettingsImportStores{stores.defaults, kMainBundleIdentifier, stores.group, {}},
                                    [] { return FileManagerExt::createBuildFolder(); }});
        // The lists are https addresses, which the filters page takes as they are.
        service.setCustomListSource([](const std::string& url) { return std::optional(url); });
        const fs::path archive = stores.dir.path() / "large.tessivasettings";

        const auto t0 = std::chrono::steady_clock::now();
        run(service.exportSettings(archive.string()));
        const auto t1 = std::chrono::steady_clock::now();
        run(service.fetchSettingsForImport(archive.string()));
        const auto t2 = std::chrono::steady_clock::now();
        if (!bus->last.success) state.SkipWithError("import failed");

        state.counters["export_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters["import_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.counters["archive_MiB"] = static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0);
    }
    // Read after the loop, so the peak also covers building the million custom rules in fill().
    state.counters["peakRSS_MiB"] = peakRssMiB();
}

// A single pass, so read the export_ms and import_ms counters for the exchange alone: the
// benchmark's own time includes fill().
BENCHMARK(BM_ExportThenImport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessiva::app

