// End to end in a real WebKitGTK view: the main application's conversion writes the
// six blockers and the engine into a temporary data root, the content-blocker host
// compiles the blockers into its store, the view loads them from there and runs the
// page script; the harness plays the browser and carries the page's messages to the
// spawned extension-host program and its answers back.
#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "extension/browser/Browser.h"
#include "extension/principal/tests/HostProcess.h"
#include "extension/principal/tests/PipelineRules.h"
#include "platform/paths/DataPaths.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using nlohmann::json;
using namespace testing;

// Three different numbers, so that an id used for the wrong kind of object cannot pass as the
// right one.
constexpr BrowserId kPage = 11;
constexpr BrowserId kTab = 12;
constexpr BrowserId kWindow = 13;

// Each element is the target of one kind of rule and is looked up later by its id. The page sets
// adsEnabled to true itself, so the set-constant scriptlet has to be in place before this script
// runs.
const char* kPageHtml = R"(<!doctype html><html><head><title>Loopback page</title>
<style>body{font:16px sans-serif;margin:16px} div,p{padding:8px;margin:6px;border:1px solid #888}</style></head><body>
<p id="content">The page's own content stays.</p>
<div class="cosmetic-ad" id="cosmetic">Cosmetic ad (hidden by a content blocker)</div>
<div class="advanced-ad" id="advanced">Advanced ad (hidden by the host's style sheet)</div>
<div id="extended"><span class="inner-ad">Extended selector target (not applied)</span></div>
<img id="blocked" src="/ads/banner.png" alt="blocked image">
<script>window.adsEnabled = true;</script>
</body></html>)";

// A file that cannot be opened yields an empty string, not an error; the caller has to check for
// that.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Serves the page and the image, and remembers each path asked for, so that the test can show that
// a request never came. The server's threads and the test thread share "paths", which is touched
// only under the mutex.
struct LoopbackSite {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::set<std::string> paths;

    LoopbackSite() {
        server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard guard(mutex);
            paths.insert(request.path);
        });
        server.Get("/page.html", [](const httplib::Request&, httplib::Response& r) { r.set_content(kPageHtml, "text/html"); });
        // The body is no real picture, so the image element would report an error even if it were
        // fetched. The proof of blocking is therefore that this path was never requested.
        server.Get("/ads/banner.png", [](const httplib::Request&, httplib::Response& r) { r.set_content("png", "image/png"); });
        // Binding before the thread starts means the port is known when the constructor returns,
        // and early connections wait in the socket's queue.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~LoopbackSite() {
        // Makes listen_after_bind return so that the thread can be joined. The join has to come
        // before the members go, as the logger uses the mutex and the set.
        server.stop();
        thread.join();
    }
    bool received(const std::string& path) {
        std::lock_guard guard(mutex);
        return paths.contains(path);
    }
};

// The browser's side: carries messages between the view and the host program.
struct Harness {
    // Only a reference: the host process has to outlive the harness.
    HostProcess& host;
    std::string pageUrl;
    WebKitWebView* view = nullptr;
    std::thread reader;
    // Main-thread state.
    std::optional<json> appliedPayload;
    // The optional fields stay empty until their event has come, which lets spinUntil wait on
    // them.
    std::optional<json> rulesAnswer;
    std::vector<std::string> failedLoads;
    bool loaded = false;
    std::optional<std::string> evaluated;
    // Owned here once the snapshot callback has set it; the test destroys it after writing the
    // picture.
    cairo_surface_t* snapshot = nullptr;

    Harness(HostProcess& h, std::string url) : host(h), pageUrl(std::move(url)) {}

    // Plays the browser for the host's questions. It is called from the reader thread, so it uses
    // only the constants and pageUrl, which do not change after construction. An unknown question
    // is answered with null.
    json answer(const json& question) {
        const std::string kind = question.value("query", "");
        if (kind == "pageProperties") return {{"url", pageUrl}};
        if (kind == "activeWindow") return {{"window", kWindow}};
        if (kind == "activeTab") return {{"tab", kTab}};
        if (kind == "activePage") return {{"page", kPage}};
        if (kind == "toolbarItem") return {{"available", true}};
        return nullptr;
    }

    void startReading() {
        reader = std::thread([this] {
            for (;;) {
                // Questions that arrive while waiting are handled by the callback; what is
                // returned is a message for the page. Null means the host has ended, and with it
                // this thread.
                json message = host.next([this](const json& q) { return answer(q); });
                if (message.is_null()) return;
                // On the heap because the call below may return before its callback has run; the
                // callback's unique_ptr frees it.
                auto* copy = new std::pair<Harness*, json>(this, std::move(message));
                g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
                    std::unique_ptr<std::pair<Harness*, json>> item(static_cast<std::pair<Harness*, json>*>(data));
                    item->first->fromHost(item->second);
                    return G_SOURCE_REMOVE;
                }, copy);
            }
        });
    }

    // Passes "dispatch" messages on to the page and ignores other types. Name and user information
    // are written as JSON, which is valid script source, so quotes inside a rule cannot break the
    // call. Absent user information becomes an empty object.
    void fromHost(const json& message) {
        if (message.value("type", "") != "dispatch") return;
        // Only keeps a copy for the test; the message still goes on to the page.
        if (message.at("name") == "requestRules") rulesAnswer = message.at("userInfo");
        const std::string call = "window.__brakvelReceive(" + message.at("name").dump() + ", " +
                                 message.value("userInfo", json::object()).dump() + ");";
        webkit_web_view_evaluate_javascript(view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The way from the page to the host: the page script's name and user information are wrapped
    // in a message that carries the page id, as the host expects from a browser.
    static void onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<Harness*>(data);
        // WebKit returns newly allocated text, which has to be freed with g_free once it has been
        // parsed.
        char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        json message = json::parse(text);
        g_free(text);
        self->host.send({{"type", "message"}, {"page", kPage}, {"name", message.at("name")},
                         {"userInfo", message.at("userInfo")}});
    }

    static void onApplied(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        static_cast<Harness*>(data)->appliedPayload = json::parse(text);
        g_free(text);
    }

    // WebKit refuses a blocked load before it starts; the element's load error tells.
    // Reported to the host as the browser reports its content blockers' blocks.
    static void onLoadRefused(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<Harness*>(data);
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        const std::string uri = text;
        g_free(text);
        self->failedLoads.push_back(uri);
        // The event carries only the address, not which blocker refused it, so the harness names
        // one fixed blocker.
        self->host.send({{"type", "blockedResources"},
                         {"contentBlocker", "com.brakvel.safari.Brakvel.BlockerExtension"},
                         {"urls", {uri}},
                         {"page", kPage}});
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // WebKit also reports "finished" after a failed load, so this flag alone does not show
        // that the page arrived.
        if (event == WEBKIT_LOAD_FINISHED) static_cast<Harness*>(data)->loaded = true;
    }
};

// Runs the main loop until the condition holds. TRUE makes each turn sleep until there is an
// event, so the condition has to be one that a main-loop callback makes true.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(ExtensionHostEndToEnd, BlockersAndAdvancedRulesWorkInAWebKitView) {
    // Has to come before any other GTK or WebKit call. The checking variant returns false without
    // a display, where gtk_init would end the program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    tessiva::testing::TempDir home{"host-end-to-end"};
    const auto group = home.path() / "group";
    // One rule for each mechanism: a blocked address, a hiding rule, a style sheet, an extended
    // selector, a script and two scriptlets. Apart from the first they are bound to localhost.
    convertIntoGroup(home.path(), {
        "/ads/banner.png",
        "localhost##.cosmetic-ad",
        "localhost#$#.advanced-ad { display: none !important; }",
        "localhost#?#div:has(> .inner-ad)",
        "localhost#%#window.__scriptMarker = 'set';",
        "localhost##+js(set-constant, adsEnabled, false)",
        "localhost##+js(aopr, trapProperty)",
    });

    // The content-blocker host compiles the six blockers into its store.
    auto converted = std::make_shared<app::FiltersStorageImpl>(
        std::make_shared<app::GroupFolderFileServiceImpl>(std::make_shared<app::TSFileManagerImpl>(group)));
    const platform::UserDefaults settings("e2e", home.path() / "e2e-settings");
    // The same folder the conversion wrote to. The view later opens the store directory named
    // here, so both sides have to use these paths.
    const auto paths = app::ContentBlockerHostPaths::inGroupFolder(group);
    auto blockers = app::makeContentBlockerHost(*converted, paths, settings);
    std::vector<std::string> identifiers;
    for (auto type : app::allSafariBlockerTypes()) {
        // Advanced rules are no content blocker and have nothing to compile; they reach the page
        // through the host program.
        if (type == app::SafariBlockerType::advanced) continue;
        identifiers.emplace_back(app::bundleIdentifier(type));
        auto error = blockers->reloadContentBlocker(identifiers.back());
        ASSERT_FALSE(error) << identifiers.back();
    }

    LoopbackSite site;
    const std::string pageUrl = "http://localhost:" + std::to_string(site.port) + "/page.html";
    // Gets the same data root, so it finds the engine files that the conversion has written there.
    HostProcess host(hostProgram(), home.path());
    Harness harness(host, pageUrl);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page sees window.webkit.messageHandlers entries only for registered names, so all three
    // are registered before anything is loaded. Each name has to match the detail after "::" in
    // its signal below.
    webkit_user_content_manager_register_script_message_handler(content, "brakvel");
    webkit_user_content_manager_register_script_message_handler(content, "harness");
    webkit_user_content_manager_register_script_message_handler(content, "refused");
    g_signal_connect(content, "script-message-received::refused", G_CALLBACK(Harness::onLoadRefused), &harness);
    g_signal_connect(content, "script-message-received::brakvel", G_CALLBACK(Harness::onPageMessage), &harness);
    g_signal_connect(content, "script-message-received::harness", G_CALLBACK(Harness::onApplied), &harness);

    // The blockers from the host's store.
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(paths.storeDirectory.c_str());
    size_t pending = identifiers.size();
    std::vector<std::string> loadErrors;
    // Shared by all load callbacks and living on the stack, which holds because the test does not
    // go on until the last callback has run. The callback is a plain C function pointer and cannot
    // capture these itself.
    struct Load {
        WebKitUserContentManager* content;
        size_t* pending;
        std::vector<std::string>* errors;
    } load{content, &pending, &loadErrors};
    for (const auto& id : identifiers) {
        webkit_user_content_filter_store_load(store, id.c_str(), nullptr, [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* l = static_cast<Load*>(data);
            GError* error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (filter) {
                // The manager takes its own reference, so the one returned by the load is given up
                // here.
                webkit_user_content_manager_add_filter(l->content, filter);
                webkit_user_content_filter_unref(filter);
            } else {
                l->errors->push_back(error->message);
                g_error_free(error);
            }
            // Counted down on failure too; otherwise the wait below would never end.
            --*l->pending;
        }, &load);
    }
    // All filters have to be in the manager before the page loads, or the image could be requested
    // before its rule is active.
    spinUntil([&] { return pending == 0; });
    ASSERT_TRUE(loadErrors.empty()) << loadErrors.front();

    // The scriptlet runner, then the page script; and the harness's own listener.
    const auto resources = platform::resourceDirectory() / "extension";
    for (const char* file : {"scriptlets-runner.js", "page-script.js"}) {
        const std::string source = readFile(resources / file);
        ASSERT_FALSE(source.empty()) << file;
        // Document start puts both scripts ahead of the page's own, so the scriptlets can guard
        // properties before the page sets them.
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // Reports the applied rules and failed loads to the harness. The "true" at the end listens in
    // the capture phase, because an element's load error does not bubble up to the document.
    WebKitUserScript* listener = webkit_user_script_new(
        "document.addEventListener('brakvel-rules-applied', (e) => "
        "window.webkit.messageHandlers.harness.postMessage(e.detail));"
        "document.addEventListener('error', (e) => { if (e.target && e.target.src) "
        "window.webkit.messageHandlers.refused.postMessage(e.target.src); }, true);",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, listener);
    webkit_user_script_unref(listener);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 480);
    harness.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(harness.view));
    g_signal_connect(harness.view, "load-changed", G_CALLBACK(Harness::onLoadChanged), &harness);
    gtk_widget_show_all(window);
    // Started before the load, so that the host's questions are answered as soon as the page's
    // first message provokes them.
    harness.startReading();
    webkit_web_view_load_uri(harness.view, pageUrl.c_str());

    // The end of loading, the applied rules and the refused image come in no fixed order, so all
    // three are awaited together.
    spinUntil([&] { return harness.loaded && harness.appliedPayload.has_value() && !harness.failedLoads.empty(); });

    // Extended selectors reach the page with the rules but stay unapplied.
    ASSERT_TRUE(harness.rulesAnswer);
    EXPECT_EQ(harness.appliedPayload->at("extendedCss"), json({"div:has(> .inner-ad)"}));
    EXPECT_FALSE(site.received("/ads/banner.png")) << "the blocked resource never reaches the server";
    EXPECT_TRUE(site.received("/page.html"));
    // Exactly one entry: no other load of the page failed.
    EXPECT_EQ(harness.failedLoads, std::vector<std::string>{"http://localhost:" + std::to_string(site.port) + "/ads/banner.png"});

    // Collects everything in one object and returns it as JSON text. An untouched element shows
    // "block", a hidden one "none". Reading trapProperty normally gives undefined and leaves
    // "read"; with the scriptlet the read throws and the catch sets "threw".
    webkit_web_view_evaluate_javascript(
        harness.view,
        "(() => { const shown = (id) => getComputedStyle(document.getElementById(id)).display;"
        "  let trap = 'read'; try { window.trapProperty; } catch (e) { trap = 'threw'; }"
        "  return JSON.stringify({content: shown('content'), cosmetic: shown('cosmetic'), advanced: shown('advanced'),"
        "    extended: shown('extended'), marker: window.__scriptMarker || null, ads: window.adsEnabled, trap: trap,"
        "    applied: document.documentElement.getAttribute('data-brakvel-rules')}); })()",
        -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            char* text = value ? jsc_value_to_string(value) : nullptr;
            // A failed evaluation stores the text "null" so that the wait still ends; at() on the
            // parsed null then throws and the test fails.
            static_cast<Harness*>(data)->evaluated = text ? text : "null";
            g_free(text);
            if (value) g_object_unref(value);
        },
        &harness);
    spinUntil([&] { return harness.evaluated.has_value(); });
    const json state = json::parse(*harness.evaluated);
    EXPECT_EQ(state.at("content"), "block");
    EXPECT_EQ(state.at("cosmetic"), "none") << "content blocker's hiding rule";
    EXPECT_EQ(state.at("advanced"), "none") << "the host's style sheet";
    EXPECT_EQ(state.at("extended"), "block") << "extended selectors are not applied";
    EXPECT_EQ(state.at("marker"), "set") << "the host's script ran";
    // The page's own script assigned true, so false shows that the constant withstood that
    // assignment.
    EXPECT_EQ(state.at("ads"), false) << "set-constant scriptlet";
    EXPECT_EQ(state.at("trap"), "threw") << "abort-on-property-read scriptlet";
    EXPECT_EQ(state.at("applied"), "applied");

    webkit_web_view_get_snapshot(
        harness.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            static_cast<Harness*>(data)->snapshot =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // A failed snapshot is replaced by a surface of one pixel, so the wait for a non-null
            // pointer still ends and a picture can be written.
            if (!static_cast<Harness*>(data)->snapshot) {
                static_cast<Harness*>(data)->snapshot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            }
        },
        &harness);
    spinUntil([&] { return harness.snapshot != nullptr; });
    // Kept in the build directory and not in the temporary one, so the picture outlives the test.
    // Cairo creates no directories, hence the next line.
    const std::string png = std::string(TESSIVA_BUILD_DIR) + "/screenshots/extension-host-end-to-end.png";
    std::filesystem::create_directories(std::filesystem::path(png).parent_path());
    EXPECT_EQ(cairo_surface_write_to_png(harness.snapshot, png.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(harness.snapshot);

    // The order matters: closing the input lets the host end, its end makes next() return null,
    // and only then can the reader be joined. Joining first would wait forever.
    host.closeInput();
    harness.reader.join();
    EXPECT_EQ(host.wait(), 0);
    // Takes the view with it. The signal handlers hold a pointer to the harness on this stack, so
    // the view has to go before the harness does.
    gtk_widget_destroy(window);
    g_object_unref(store);
    g_object_unref(content);
}

}  // namespace
}  // namespace tessiva::extension
