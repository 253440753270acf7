// 1,000 pushes into the real tray page: the time from the first push until the page has
// dispatched them all (every page call completed).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/webui/factory/gtk/tests/TestServices.h"
#include "app/webui/host/gtk/GtkHostFactory.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "shared/files/PrivateFiles.h"
#include "shared/windows/UIUtils.h"
#include "testsupport/TempDir.h"

namespace tessiva::webui {
namespace {

struct NoLinks final : LinkOpening {
    void open(const std::string&) override {}
};

// Blocks in each iteration until a source is ready, so it uses no busy loop. If the condition
// never comes true, it never returns.
void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void BM_ThousandPushesIntoTheTrayPage(benchmark::State& state) {
    // Set before gtk_init_check and before any web view exists, so that WebKit finds it when it
    // starts up.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display: run under scripts/with-display");
        return;
    }
    auto shell = std::make_shared<gtk::GtkApplicationShell>();
    UIUtils::installShell(shell);
    tessiva::testing::TempDir dir;
    const auto folder = dir.path() / "WebUI";
    std::filesystem::copy(TESSIVA_WEBUI_DIR, folder, std::filesystem::copy_options::recursive);
    std::shared_ptr<EVP_PKEY> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    auto sealed = sealFolder(folder, "TEAM1", key.get());
    // The seal covers the copy in the temporary folder. The write returns an error value, so a
    // true result here means failure.
    if (!sealed.manifest || files::writeFileAtomically(WebUIIntegrityVerifier::sealPathFor(folder), sealed.manifest->serialize(), 0644)) {
        state.SkipWithError("cannot seal the web UI copy");
        return;
    }
    GtkHostEnvironment env;
    env.context = webkit_web_context_new_ephemeral();
    env.webUIFolder = folder;
    env.verifier = std::make_shared<WebUIIntegrityVerifier>(folder, TeamRequirement{"TEAM1", key});
    env.presenter = std::make_shared<NoOpFailurePresenter>();
    env.linkOpener = std::make_shared<NoLinks>();
    env.application = std::make_shared<GtkHostApplication>(shell);
    env.clock = runtime::Clock::system();
    auto host = makeGtkHost(ModuleId::tray, env);
    testing::ScriptedServices services;
    WKWebViewAppLocator locator;
    registerModule(ModuleId::tray, host.bridge, services.provider(), locator);
    int64_t completed = 0;
    // Counts finished page calls, including those made while the page loads. That is why each
    // round of the benchmark resets the counter first.
    host.bridge->setOnJavaScriptSuccess([&] { ++completed; });
    host.host->setOnIdleActivity([&](ModuleId, bool) {});
    host.host->show();
    // Ready once the page has asked for its statistics.
    runUntil([&] { return !services.requests("TraySettingsService", "GetStatistics").empty(); });
    ui::StringValue page;
    page.set_value("none");
    for (auto _ : state) {
        completed = 0;
        // These calls only hand over the pushes; the main loop runs in the wait below. One round
        // therefore measures a full queue of 1,000 being worked off, not 1,000 separate round
        // trips.
        for (int i = 0; i < 1000; ++i) locator.trayCallbackService->onTrayPageRequested(page);
        runUntil([&] { return completed >= 1000; });
    }
    // The rate divides by the elapsed time of all rounds: 5 rounds are 5,000 pushes, so 2 seconds
    // in total would give 2,500 per second.
    state.counters["pushes/s"] = benchmark::Counter(1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    host.host->teardown();
}
// Real time is needed because the page runs in WebKit's own web process, whose work does not
// appear in this process's CPU time.
BENCHMARK(BM_ThousandPushesIntoTheTrayPage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace tessiva::webui
