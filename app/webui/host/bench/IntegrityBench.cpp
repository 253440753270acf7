// Verifying the build's sealed web UI folder, as every page load does.
#include <benchmark/benchmark.h>

#include "app/webui/host/integrity/WebUIIntegrityVerifier.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "shared/codesign/CodeSignature.h"
#include "shared/files/PrivateFiles.h"

namespace {

void BM_VerifyReleaseWebUI(benchmark::State& state) {
    using namespace tessiva;
    EvpKey key = readEd25519PrivateKey(TESSIVA_SIGNING_KEY_PATH);
    if (!key) {
        state.SkipWithError("no signing key");
        return;
    }
    files::Bytes text;
    files::readWholeFile(webui::WebUIIntegrityVerifier::sealPathFor(TESSIVA_WEBUI_DIR), text);
    auto manifest = webui::WebUIManifest::parse(std::string(text.begin(), text.end()));
    if (!manifest) {
        state.SkipWithError("no seal");
        return;
    }
    // release() leaves key empty, so the EVP_PKEY_free given here is the one that frees it.
    std::shared_ptr<EVP_PKEY> shared(key.release(), EVP_PKEY_free);
    // The expected team comes from the manifest just parsed, so the benchmark needs no team name
    // of its own.
    webui::WebUIIntegrityVerifier verifier(TESSIVA_WEBUI_DIR, webui::TeamRequirement{manifest->teamId, shared});
    // Summed once before the timed loop, so walking the folder adds nothing to the measured time.
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TESSIVA_WEBUI_DIR))
        if (entry.is_regular_file()) bytes += entry.file_size();
    for (auto _ : state) {
        bool ok = verifier.verifyWebUIBundle();
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("the seal does not match");
    }
    state.counters["files"] = static_cast<double>(manifest->entries.size());
    // Decimal megabytes: 2,500,000 bytes show as 2.5.
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    // An iteration counts as one pass over the whole folder, from which the library derives bytes
    // per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_VerifyReleaseWebUI)->Unit(benchmark::kMillisecond);

}  // namespace
