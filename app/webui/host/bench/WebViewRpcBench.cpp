// RPC round trips between a page in a real WebKitGTK web view and a native service,
// with the request or the reply carrying 1 KiB, 1 MiB or 4 MiB. The time counted is
// wall time per call; "main_thread_ms" is what the GTK main thread spent on it (script
// message conversion, the bridge, the stub, the reply's page call).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "app/webui/host/gtk/GtkHostFactory.h"
#include "app/webui/host/integrity/WebUIManifest.h"
#include "app/webui/host/presenter/FailurePresenter.h"
#include "app/webui/rpc/UiRpcServices.h"
#include "platform/runtime/Clock.h"
#include "shared/files/PrivateFiles.h"
#include "shared/windows/UIUtils.h"
#include "testsupport/OwnDisplay.h"

namespace {

using namespace tessiva;
using namespace tessiva::webui;

// A rule is 6 + 58 + 9 = 73 characters; its own tag and length bytes and those of the message
// around it make 77. For 1024 bytes that gives floor(1022 / 77) = 13 rules, or 1003 bytes encoded.
// sendRules keeps the last message in `prepared`, so repeated calls of one size pay for encoding
// and sending but not for building it.
constexpr const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="protobuf.min.js"></script><script src="ui_rpc.js"></script><script src="rpc.js"></script></head>
<body><script>
const ui = protobuf.roots["default"].tessiva.ui;
const client = TessivaRpc.createClient({window, codec: ui});
const RULE = "||ads-" + "x".repeat(58) + ".example^";
let prepared = null;
// A UserRules message of at most `size` bytes: 2 for the flag, 77 per rule.
function rulesOfSize(size) {
  const count = Math.floor((size - 2) / 77);
  return ui.UserRules.create({enabled: true, rules: Array.from({length: count}, () => ui.UserRule.create({rule: RULE}))});
}
window.sendRules = async (size) => {
  if (!prepared || prepared.size !== size) prepared = {size, message: rulesOfSize(size)};
  const reply = await client.call("UserRulesService.UpdateUserRules", ui.UserRules, ui.OptionalError, prepared.message);
  return reply.message.length;
};
window.fetchRules = async () => (await client.call("UserRulesService.GetUserRules", ui.EmptyValue, ui.UserRules)).rules.length;
</script></body></html>)";

// Stores the rules it is sent and answers with the rules it holds.
class HoldingUserRules final : public ui::UserRulesService {
public:
    void getUserRules(const ui::EmptyValue&, ReplyCallback<ui::UserRules> reply) override { reply(held); }
    void addUserRule(const ui::StringValue&, ReplyCallback<ui::OptionalError> reply) override { reply({}); }
    // Keeps the number of rules received, not the rules; `held` stays as it was.
    void updateUserRules(const ui::UserRules& request, ReplyCallback<ui::OptionalError> reply) override {
        received = request.rules_size();
        ui::OptionalError done;
        done.set_message("");
        reply(done);
    }
    void exportUserRules(const ui::Path&, ReplyCallback<ui::OptionalError> reply) override { reply({}); }
    void importUserRules(const ui::Path&, ReplyCallback<ui::UserRules> reply) override { reply({}); }
    void resetUserRules(const ui::EmptyValue&, ReplyCallback<ui::UserRules> reply) override { reply({}); }

    // The reply benchmark fills this before its loop; getUserRules then hands it out unchanged on
    // every call.
    ui::UserRules held;
    // Rule count of the latest update, read by the request benchmark as proof of what arrived.
    int received = 0;
};

// Native twin of the page's rulesOfSize, and the two must agree on the rule text and the 77 bytes.
// For 1024 the loop adds a 13th rule at total 926, since 926 + 77 = 1003 fits, and stops there
// because 1080 does not.
ui::UserRules rulesOfSize(size_t size) {
    ui::UserRules rules;
    rules.set_enabled(true);
    const std::string rule = "||ads-" + std::string(58, 'x') + ".example^";
    for (size_t total = 2; total + 77 <= size; total += 77) rules.add_rules()->set_rule(rule);
    return rules;
}

// CPU time of the calling thread alone: time asleep in the main loop and work done in WebKit's
// other processes are not in it. 1 s and 500,000,000 ns give 1500.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One settings host over a sealed copy of the build's web UI with the page above.
class PageFixture {
public:
    // The order matters: the folder is filled, then sealed, then served by a host that verifies
    // it. A failure is left in error_ for the benchmarks to check before they use the page, as
    // host_ may still be empty then.
    PageFixture() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tessiva-webview-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        folder_ = root_ / "WebUI";
        std::filesystem::create_directories(folder_);
        for (const char* name : {"protobuf.min.js", "ui_rpc.js", "rpc.js"})
            std::filesystem::copy_file(std::filesystem::path(TESSIVA_WEBUI_DIR) / name, folder_ / name);
        // The temporary stream is closed at the end of this statement, so the page is written out
        // before sealFolder reads the folder.
        std::ofstream(folder_ / "settings.html") << kPage;
        // A key made for this run both signs the seal and, through the verifier below, checks it,
        // so the build's signing key is not needed.
        std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
        auto sealed = sealFolder(folder_, "BENCH", key.get());
        if (!sealed.manifest ||
            files::writeFileAtomically(WebUIIntegrityVerifier::sealPathFor(folder_), sealed.manifest->serialize(), 0644)) {
            error_ = "cannot seal the page folder: " + sealed.error;
            return;
        }
        UIUtils::installShell(shell_);
        // This reference belongs to the fixture, which drops it in the destructor.
        context_ = webkit_web_context_new_ephemeral();
        GtkHostEnvironment env;
        env.context = context_;
        env.webUIFolder = folder_;
        env.verifier = std::make_shared<WebUIIntegrityVerifier>(folder_, TeamRequirement{"BENCH", key});
        env.presenter = std::make_shared<NoOpFailurePresenter>();
        env.linkOpener = std::make_shared<DefaultAppLinkOpener>();
        env.application = std::make_shared<GtkHostApplication>(shell_);
        env.clock = runtime::Clock::system();
        host_ = makeGtkHost(ModuleId::settings, env);
        // Registered before the page is shown, so its first call already finds the service. The
        // fixture keeps its own pointer to set `held` and read `received`.
        host_.bridge->registerService(service_, "UserRulesService");
        host_.host->show();
        // The load advances through this thread's main loop, so it has to be run here. TRUE makes
        // an iteration sleep until there is an event instead of spinning.
        while (host_.host->state() != HostState::shown && host_.host->state() != HostState::error)
            g_main_context_iteration(nullptr, TRUE);
        if (host_.host->state() == HostState::error) error_ = "the page did not load";
    }
    ~PageFixture() {
        if (host_.host) host_.host->teardown();
        // Releases the host's parts while the context and the folder they were given still exist.
        host_ = {};
        if (context_) g_object_unref(context_);
        // With an error_code remove_all reports a failed deletion there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::string& error() const { return error_; }
    HoldingUserRules& service() { return *service_; }

    // Runs `body` in the page and waits for its answer; false when the call failed.
    bool run(const std::string& body, const ScriptValue::Dictionary& arguments) {
        // The callback writes to these locals by reference. That holds because the loop below does
        // not let the method return before `done` is set.
        bool done = false, ok = false;
        host_.view->callAsyncJavaScript(body, arguments, [&](JavaScriptResult result) {
            ok = std::holds_alternative<ScriptValue>(result);
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        return ok;
    }

private:
    std::filesystem::path root_, folder_;
    std::string error_;
    WebKitWebContext* context_ = nullptr;
    std::shared_ptr<gtk::GtkApplicationShell> shell_ = std::make_shared<gtk::GtkApplicationShell>();
    std::shared_ptr<HoldingUserRules> service_ = std::make_shared<HoldingUserRules>();
    GtkHost host_;
};

// Built on first use, which is inside a benchmark and so after main has initialised GTK. Both
// benchmarks share the one page, so its loading is paid once and outside their timed loops.
PageFixture& fixture() {
    static PageFixture* shared = new PageFixture();  // lives until the process ends
    return *shared;
}

// cpuMs is the sum over the run, and kAvgIterations divides it: 300 ms over 100 iterations shows
// as 3. The throughput uses the nominal size, so a 1 KiB call counts as 1024 bytes although its
// rules encode to 1003.
void report(benchmark::State& state, double cpuMs) {
    state.counters["main_thread_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_WebViewRpcRequest(benchmark::State& state) {
    auto& page = fixture();
    if (!page.error().empty()) return state.SkipWithError(page.error().c_str());
    const ScriptValue::Dictionary arguments{{"size", static_cast<double>(state.range(0))}};
    // An untimed first call makes the page build and keep its message for this size, so the loop
    // below does not measure that.
    if (!page.run("return await sendRules(size);", arguments)) return state.SkipWithError("the call failed");
    double cpuMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        if (!page.run("return await sendRules(size);", arguments)) return state.SkipWithError("the call failed");
        cpuMs += threadCpuMs() - start;
    }
    // Taken from the service and not from the page, so it shows what reached the native side: 13
    // for 1 KiB.
    state.counters["rules"] = page.service().received;
    report(state, cpuMs);
}

void BM_WebViewRpcReply(benchmark::State& state) {
    auto& page = fixture();
    if (!page.error().empty()) return state.SkipWithError(page.error().c_str());
    // Built before the loop, so the iterations measure the reply's way to the page and not the
    // making of the rules.
    page.service().held = rulesOfSize(static_cast<size_t>(state.range(0)));
    double cpuMs = 0;
    for (auto _ : state) {
        const double start = threadCpuMs();
        if (!page.run("return await fetchRules();", {})) return state.SkipWithError("the call failed");
        cpuMs += threadCpuMs() - start;
    }
    state.counters["rules"] = page.service().held.rules_size();
    report(state, cpuMs);
}

// Much of a call runs in WebKit's own processes, so wall time, not this thread's CPU time, has to
// decide the result and the number of iterations.
BENCHMARK(BM_WebViewRpcRequest)->Arg(1 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebViewRpcReply)->Arg(1 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    tessiva::testing::runOnOwnDisplayIfNone(argc, argv, TESSIVA_WITH_DISPLAY);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);  // Xvfb has no GL
    // Unlike gtk_init, this returns false without a display instead of ending the process, so the
    // run can be skipped with exit status 0.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "No display and none could be made (is Xvfb installed?): "
                             "the web view RPC benchmarks are skipped.\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; anything left is an error and stops the run
    // before a page is loaded.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
