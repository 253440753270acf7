// The extension as a new user meets it with the eight bundled lists on, in Debian's
// Chromium on a display: the lists go through the main application's conversion into
// the advanced-blocking engine, the bundle's extension host makes its catalogue of
// every site's rules from that engine and hands it to the extension, installed with
// "Load unpacked" in a fresh profile. Each run then switches on "Allow user scripts"
// and reports what the browser holds once the extension's page says "is on.": the
// registrations and the code in each world, the files they name, the time the browser
// took for them, the time from the page's last question to "is on." and from the switch
// to "is on.". The browser is then started again over the same profile with a page of a
// site of the lists on its command line: whether that page's first load ran the site's
// registration or the worker loaded it again, when the load with the rules ended, and
// the worker's heap as it starts and once its start-up work has ended. The load average
// of the machine goes with each run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "converter/corpus/FilterListFiles.h"
#include "extension/principal/tests/PipelineRules.h"
#include "extension/webextension/tests/ChromiumPages.h"
#include "extension/webextension/tests/LoopbackServer.h"
#include "platform/urlhandler/NativeMessagingHostRegistration.h"
#include "testsupport/OwnDisplay.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tessiva;
using testing::ChromiumProcess;

// The bundled lists as the product's filter catalogue has them: file, filter and group.
struct BundledList {
    const char* file;
    int64_t filterId;
    int64_t groupId;
};
constexpr BundledList kBundledLists[] = {
    {"easylist.txt", 2, 1},    {"filters.min.txt", 4, 1}, {"easyprivacy.txt", 3, 2},
    {"privacy.min.txt", 5, 2}, {"badware.min.txt", 6, 5}, {"urlhaus-filter-online.txt", 7, 5},
    {"unbreak.min.txt", 8, 6}, {"quick-fixes.min.txt", 9, 6},
};

fs::path bundleExtension() { return fs::path(TESSIVA_BUNDLE_DIR) / "share/tessiva/webextension"; }

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The main application's data root with the engine of the eight lists, made once.
struct ConvertedLists {
    tessiva::testing::TempDir home{"chromium-real-lists"};
    std::string missing;  // the lists not installed
    double seconds = 0;

    ConvertedLists() {
        std::vector<flm::ActiveFilterInfo> filters;
        const auto installed = converter::corpus::packagedFilterLists();
        for (const auto& list : kBundledLists) {
            const auto found = std::find_if(installed.begin(), installed.end(),
                                            [&](const auto& file) { return file.path.filename() == list.file; });
            if (found == installed.end()) {
                missing += std::string(missing.empty() ? "" : ", ") + list.file;
                continue;
            }
            filters.push_back({list.filterId, list.groupId, converter::corpus::readLines(found->path), true});
        }
        if (!missing.empty()) return;
        const auto started = std::chrono::steady_clock::now();
        extension::testing::convertFiltersIntoGroup(home.path(), std::move(filters));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
};

// In the worker: once the host's catalogue is in (and stored), its number of hosts. From
// then on the worker notes when its registration begins and when it is in step (the
// browser's registration calls exist only once user scripts are allowed).
const char* kCatalogueIn = R"(new Promise((resolve) => {
  const check = () => (Object.keys(siteRules.hosts).length > 0 ? resolve() : setTimeout(check, 20));
  check();
}).then(() => siteRulesWork).then(() => {
  const timed = globalThis.__registering = {begun: null, inStep: null};
  const look = setInterval(() => {
    if (timed.begun === null && siteRulesQueued > 0) timed.begun = Date.now();
    if (timed.begun !== null && siteRulesInStep) { timed.inStep = Date.now(); clearInterval(look); }
  }, 5);
  return Object.keys(siteRules.hosts).length;
}))";

// In the extension's page: notes the time of each of its questions to the worker.
const char* kNoteAsks = R"((() => {
  const send = chrome.runtime.sendMessage.bind(chrome.runtime);
  window.__asks = 0;
  chrome.runtime.sendMessage = (message) => {
    if (message && message.name === 'userScriptsAllowed') { window.__asks += 1; window.__lastAskAt = Date.now(); }
    return send(message);
  };
  return Date.now();
})())";

// In the extension's page: resolves when it says "is on.", or the browser's refusal,
// or that it still says the rules are being registered after 300 s.
const char* kIsOn = R"(new Promise((resolve) => {
  const state = document.getElementById('state');
  const check = () => {
    const text = state.textContent;
    if (text === '"Allow user scripts" is on.' || text.includes('did not take'))
      resolve({text, at: Date.now(), lastAskAt: window.__lastAskAt || null, asks: window.__asks});
  };
  new MutationObserver(check).observe(state, {childList: true, characterData: true, subtree: true});
  setTimeout(() => resolve({text: state.textContent, at: Date.now(), lastAskAt: window.__lastAskAt || null,
                            asks: window.__asks, stalled: true}), 300000);
  check();
}))";

// In the worker: what the browser holds (the code registered in each world, and the
// files of the extension the registrations name, each as often as it is named: the
// browser hands every page process a copy of a named file for each registration naming
// it), and how long the worker computes it.
const char* kRegistered = R"((async () => {
  const scripts = await chrome.userScripts.getScripts();
  const code = (world) => scripts.filter((s) => s.world === world)
    .reduce((n, s) => n + s.js.reduce((m, j) => m + (j.code || '').length, 0), 0);
  const files = scripts.flatMap((s) => s.js.filter((j) => j.file).map((j) => j.file));
  let fileBytes = 0;
  for (const file of files) fileBytes += (await (await fetch(chrome.runtime.getURL(file))).text()).length;
  const started = performance.now();
  siteRulesScripts(siteRules);
  return {registrations: scripts.length, pageWorld: code('MAIN'), userScriptWorld: code('USER_SCRIPT'),
          filesNamed: files.length, fileBytes, computeMs: performance.now() - started, inStep: siteRulesInStep,
          timed: globalThis.__registering};
})())";

// A page of a site the real lists have rules for (the browser maps its host to the
// bench's server): its first script notes whether the site's scriptlet (`set, dct, 0`)
// ran, in the tab's session storage for its first load, and when.
const char* kRealSite = "cellmapper.net";
const char* kStartPage = R"(<!doctype html><html><head><title>Start</title><script>
const seen = {dct: typeof window.dct === 'undefined' ? 'unset' : String(window.dct), at: Date.now()};
if (!sessionStorage.getItem('first')) sessionStorage.setItem('first', JSON.stringify(seen));
window.__seen = seen;
</script></head><body><div class="modal_dialog_base"><div class="modal_top_header">Marketing</div></div></body></html>)";

// In the page: once its document has loaded whole, what its first load and this one
// saw, and how this one came.
const char* kStartPageState = R"(new Promise((resolve) => {
  const done = () => resolve({first: JSON.parse(sessionStorage.getItem('first')), now: window.__seen,
                              navigation: performance.getEntriesByType('navigation')[0].type});
  if (document.readyState === 'complete') done(); else window.addEventListener('load', done);
}))";

// The page target showing `url`, attached, once the browser has it.
std::string attachedPage(ChromiumProcess& browser, const std::string& url) {
    tessiva::testing::WaitNotes notes("a page at " + url);
    for (;;) {
        const json targets = browser.call("Target.getTargets").at("targetInfos");
        json pages = json::array();
        for (const auto& info : targets) {
            if (info.value("type", "") != "page") continue;
            if (info.value("url", "") == url) {
                return browser.call("Target.attachToTarget", {{"targetId", info.at("targetId")}, {"flatten", true}})
                    .at("sessionId");
            }
            pages.push_back(info.value("url", ""));
        }
        notes.see(pages.dump());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

double heapMegabytes(ChromiumProcess& browser, const std::string& worker) {
    return browser.call("Runtime.getHeapUsage", json::object(), worker).at("usedSize").get<double>() / 1e6;
}

void RealListsInChromium(benchmark::State& state) {
    static ConvertedLists lists;
    static tessiva::testing::LoopbackServer site{[](httplib::Server& server) {
        server.Get("/start.html", [](const httplib::Request&, httplib::Response& r) { r.set_content(kStartPage, "text/html"); });
    }};
    if (!lists.missing.empty()) return state.SkipWithError(("the packaged lists lack " + lists.missing).c_str());
    if (!fs::exists("/usr/bin/chromium")) return state.SkipWithError("Debian's chromium is not installed");
    std::map<std::string, double> figures;
    for (auto _ : state) {
        tessiva::testing::TempDir run{"chromium-real-lists-run"};
        const fs::path profile = run.path() / "profile";
        fs::create_directories(run.path() / "run");
        fs::permissions(run.path() / "run", fs::perms::owner_all);
        const std::vector<std::string> environment{
            "TESSIVA_HOME=" + lists.home.path().string(), "XDG_RUNTIME_DIR=" + (run.path() / "run").string(),
            "HOME=" + run.path().string(), "XDG_CONFIG_HOME=" + (run.path() / "xdg-config").string(),
            "XDG_DATA_HOME=" + (run.path() / "xdg-data").string()};
        if (platform::registerNativeMessagingHost(fs::path(TESSIVA_BUNDLE_DIR) / "bin/tessiva-extension-host",
                                                  platform::kBrowserExtensionId, profile / "NativeMessagingHosts")) {
            return state.SkipWithError("cannot register the extension host");
        }
        const ChromiumProcess::Options options{profile, {}, environment, run.path() / "chromium.log", true};
        figures["load_average"] = loadAverage();
        {
            ChromiumProcess browser(options);
            tessiva::testing::loadUnpacked(browser, bundleExtension());
            const std::string worker = tessiva::testing::attachServiceWorker(browser);
            figures["hosts"] = browser.evaluate(worker, kCatalogueIn).get<double>();

            const tessiva::testing::Page page = tessiva::testing::openPage(browser);
            tessiva::testing::load(browser, page,
                                   "chrome-extension://" + std::string(platform::kBrowserExtensionId) + "/options.html");
            const double switchedAt = browser.evaluate(page.session, kNoteAsks).get<double>();
            tessiva::testing::allowUserScripts(browser);
            browser.call("Page.bringToFront", json::object(), page.session);
            const json on = browser.evaluate(page.session, kIsOn);
            if (on.value("stalled", false) || on.at("text") != "\"Allow user scripts\" is on.") {
                std::cerr << "The extension's page said: " << on.dump() << "\n";
                figures["stalled"] += 1;
            }
            figures["switch_to_on_s"] = (on.at("at").get<double>() - switchedAt) / 1000;
            figures["last_ask_to_on_s"] =
                on.at("lastAskAt").is_number() ? (on.at("at").get<double>() - on.at("lastAskAt").get<double>()) / 1000 : -1;
            figures["asks"] = on.at("asks").get<double>();

            const json held = browser.evaluate(worker, kRegistered);
            figures["registrations"] = held.at("registrations").get<double>();
            figures["page_world_MB"] = held.at("pageWorld").get<double>() / 1e6;
            figures["user_script_world_MB"] = held.at("userScriptWorld").get<double>() / 1e6;
            figures["files_named"] = held.at("filesNamed").get<double>();
            figures["files_named_MB"] = held.at("fileBytes").get<double>() / 1e6;
            figures["compute_s"] = held.at("computeMs").get<double>() / 1000;
            const json& timed = held.at("timed");
            figures["register_s"] = timed.at("inStep").is_number()
                                        ? (timed.at("inStep").get<double>() - timed.at("begun").get<double>()) / 1000
                                        : -1;
            state.SetIterationTime(figures["switch_to_on_s"]);
        }
        // A browser start over the profile that kept the extension and its registrations,
        // with a page of a site of the lists on its command line: whether its first load
        // ran the site's registration, or the worker loaded it again once they were in,
        // and when the load that has the site's rules ended.
        {
            ChromiumProcess::Options restart = options;
            restart.startPage = "http://" + std::string(kRealSite) + ":" + std::to_string(site.port()) + "/start.html";
            restart.arguments = {"--host-resolver-rules=MAP " + std::string(kRealSite) + " 127.0.0.1"};
            const double browserStart = std::chrono::duration<double, std::milli>(
                std::chrono::system_clock::now().time_since_epoch()).count();
            ChromiumProcess browser(restart);
            const std::string worker = tessiva::testing::attachServiceWorker(browser);
            figures["heap_at_start_MB"] = heapMegabytes(browser, worker);
            const auto started = std::chrono::steady_clock::now();
            const json reloaded = browser.evaluate(worker, "startupReloads.then((tabs) => siteRulesWork.then(() => tabs.length))");
            figures["start_in_step_s"] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            figures["start_page_reloaded"] = reloaded.get<double>();
            json page = browser.evaluate(attachedPage(browser, restart.startPage), kStartPageState);
            // A page the worker loads again may still show its first document.
            tessiva::testing::WaitNotes reloading("the start page loaded again");
            while (reloaded.get<double>() > 0 && page.at("navigation") != "reload") {
                reloading.see(page.dump());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                page = browser.evaluate(attachedPage(browser, restart.startPage), kStartPageState);
            }
            figures["start_page_first_load_filtered"] = page.at("first").at("dct") == "0" ? 1 : 0;
            figures["start_page_filtered"] = page.at("now").at("dct") == "0" ? 1 : 0;
            figures["start_page_filtered_after_s"] = (page.at("now").at("at").get<double>() - browserStart) / 1000;
            figures["heap_after_start_MB"] = heapMegabytes(browser, worker);
            browser.call("HeapProfiler.collectGarbage", json::object(), worker);
            figures["heap_after_gc_MB"] = heapMegabytes(browser, worker);
        }
        figures["load_average_end"] = loadAverage();
    }
    figures["conversion_s"] = lists.seconds;
    for (const auto& [name, value] : figures) state.counters[name] = value;
}

BENCHMARK(RealListsInChromium)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    tessiva::testing::runOnOwnDisplayIfNone(argc, argv, TESSIVA_WITH_DISPLAY);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "No display and none could be made (is Xvfb installed?): the Chromium benchmark is skipped.\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
