// One whole prefilter fetch (parameters document, then a 64 MiB bit array streamed
// into the group container) from a loopback server. Reports the time per fetch and the
// process's peak resident memory before and after: the bit array is never held in
// memory, so the peak stays near the base.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "testsupport/TempDir.h"
#include "urlfilter/URLFilterControlProvider.h"

namespace {

using namespace tessiva;

// 64u << 20 is 67108864 bytes, or 536870912 bits, the numberOfBits in the parameters document
// below. The two must be changed together.
constexpr size_t kBitArrayBytes = 64u << 20;
// 65536 bytes, so the whole bit array takes at least 1024 pieces.
constexpr size_t kChunk = 1u << 16;

// Linux reports ru_maxrss in kilobytes, hence the division by 1024. The figure is a high-water
// mark for the whole process and does not fall again.
double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class Keychain final : public app::SharedKeychainStorage {
public:
    bool urlFilterEnabled() const override { return true; }
    // The option has to select the essential level, the only one in the benchmark's table; with
    // another level each fetch would fail.
    int64_t urlFilterProtectionLevelOption() const override { return 0; }
};

class Metadata final : public app::URLFilterBloomMetadataStorage {
public:
    std::optional<app::URLFilterBloomMetadata> metadata() const override { return stored; }
    void save(const app::URLFilterBloomMetadata& metadata) override { stored = metadata; }
    void removeMetadata() override { stored.reset(); }
    std::optional<app::URLFilterBloomMetadata> stored;
};

void BM_FetchPrefilter64MiB(benchmark::State& state) {
    httplib::Server server;
    const std::string chunk(kChunk, '\x5a');
    server.Get("/data", [&](const httplib::Request&, httplib::Response& response) {
        // Served in pieces, so the server's side adds no 64 MiB buffer to the figure.
        response.set_content_provider(kBitArrayBytes, "application/octet-stream",
                                      [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // A piece is limited by what the server asks for, by the
                                          // chunk's size and by what is left. At offset 67043328
                                          // exactly 65536 bytes remain, which makes the last full
                                          // piece.
                                          const size_t n = std::min({length, kChunk, kBitArrayBytes - offset});
                                          sink.write(chunk.data(), n);
                                          return true;
                                      });
    });
    // The port is bound before "/params" is registered, because that answer contains the data
    // address. Listening starts only after both handlers are in place.
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    server.Get("/params", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"falsePositiveTolerance":0.001,"murmurSeed":1,"numberOfBits":536870912,)"
                             R"("numberOfHashes":7,"tag":"bench","url":")" + base + R"(/data","rulesCount":1,"timeUpdated":1780000000})",
                             "application/json");
    });
    std::thread serving([&] { server.listen_after_bind(); });

    testing::TempDir group("tessiva-prefilter-bench");
    app::URLFilterLevelTable table{{app::URLFilterProtectionLevel::essential, {"", std::nullopt, "", base + "/params"}}};
    urlfilter::URLFilterControlProvider provider(
        std::make_shared<app::GroupFolderFileServiceImpl>(std::make_shared<app::TSFileManagerImpl>(group.path())),
        std::make_shared<Keychain>(), std::make_shared<Metadata>(), [&]() -> const app::URLFilterLevelTable& { return table; });

    // Taken after the server and the provider are set up, so the difference from the later peak
    // comes from the fetches.
    const double basePeak = peakResidentMegabytes();
    for (auto _ : state) {
        // No existing tag is passed: with "bench" the provider would find the tag unchanged and
        // return without downloading.
        auto prefilter = provider.fetchPrefilter(std::nullopt);
        if (!prefilter) state.SkipWithError("the fetch failed");
        benchmark::DoNotOptimize(prefilter);
    }
    // Five iterations of 64 MiB make 335544320 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBitArrayBytes));
    state.counters["basePeakRSS_MB"] = basePeak;
    state.counters["peakRSS_MB"] = peakResidentMegabytes();
    // stop() ends the listening loop; without it join() would wait forever.
    server.stop();
    serving.join();
}
BENCHMARK(BM_FetchPrefilter64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
