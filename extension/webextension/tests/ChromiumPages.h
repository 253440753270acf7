#pragma once

// Driving the product's extension in Debian's Chromium as a person would: pages opened
// and loaded, the extension installed with "Load unpacked", "Allow user scripts"
// switched on, the extension's service worker attached. The end-to-end tests and the
// benchmark of the real lists share them.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "extension/webextension/tests/ChromiumProcess.h"
#include "platform/urlhandler/NativeMessagingHostRegistration.h"
#include "testsupport/VisibleWindow.h"
#include "testsupport/WindowGeometry.h"

namespace tessiva::testing {

// Tells on the test's error output what a wait is waiting for, and again whenever what
// it sees changes: a wait has no limit of its own (the test's time-out bounds it), and a
// run cut short there then says what did not come.
class WaitNotes {
public:
    explicit WaitNotes(std::string what) : what_(std::move(what)) {}
    void see(const std::string& state) {
        if (state == last_) return;
        last_ = state;
        std::cerr << "Waiting for " << what_ << "; now " << state << std::endl;
    }

private:
    std::string what_;
    std::string last_;
};

// A page target of its own, attached, with its load events on.
struct Page {
    std::string targetId;
    std::string session;
    // The loaders of the documents the page showed, as far as the test has seen.
    std::shared_ptr<std::set<std::string>> loaders = std::make_shared<std::set<std::string>>();
};

inline Page openPage(ChromiumProcess& browser) {
    using nlohmann::json;
    Page page;
    page.targetId = browser.call("Target.createTarget", {{"url", "about:blank"}}).at("targetId");
    page.session = browser.call("Target.attachToTarget", {{"targetId", page.targetId}, {"flatten", true}}).at("sessionId");
    browser.call("Page.enable", json::object(), page.session);
    browser.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, page.session);
    page.loaders->insert(
        browser.call("Page.getFrameTree", json::object(), page.session).at("frameTree").at("frame").value("loaderId", ""));
    return page;
}

// The load event of the page's top frame whose loader is `matches`: events of the
// blank page the target opened with, of frames inside it or of the document before may
// still be on their way.
inline void waitForTopLoad(ChromiumProcess& browser, const Page& page,
                           const std::function<bool(const std::string&)>& matches) {
    using nlohmann::json;
    const json event = browser.waitForEvent([&](const json& e) {
        return e.value("method", "") == "Page.lifecycleEvent" && e.value("sessionId", "") == page.session &&
               e["params"].value("name", "") == "load" && e["params"].value("frameId", "") == page.targetId &&
               matches(e["params"].value("loaderId", ""));
    });
    page.loaders->insert(event["params"].value("loaderId", ""));
}

// The page's next load, whoever started it.
inline void waitForLoad(ChromiumProcess& browser, const Page& page) {
    waitForTopLoad(browser, page, [&](const std::string& loader) { return !page.loaders->contains(loader); });
}

inline void load(ChromiumProcess& browser, const Page& page, const std::string& url) {
    using nlohmann::json;
    const std::string loader = browser.call("Page.navigate", {{"url", url}}, page.session).value("loaderId", "");
    if (url.starts_with("http")) {
        waitForTopLoad(browser, page, [&](const std::string& seen) { return seen == loader; });
    } else {
        // The browser's own pages tell their load by the page's event alone.
        browser.waitForEvent([&](const json& e) {
            return e.value("method", "") == "Page.loadEventFired" && e.value("sessionId", "") == page.session;
        });
    }
}

// The extension's service worker, attached, once its script has run.
inline std::string attachServiceWorker(ChromiumProcess& browser) {
    using nlohmann::json;
    const std::string origin = "chrome-extension://" + std::string(platform::kBrowserExtensionId) + "/";
    const auto isWorker = [&](const json& info) {
        return info.value("type", "") == "service_worker" && info.value("url", "").starts_with(origin);
    };
    browser.call("Target.setDiscoverTargets", {{"discover", true}});
    std::string targetId;
    const json targets = browser.call("Target.getTargets").at("targetInfos");
    for (const auto& info : targets) {
        if (isWorker(info)) targetId = info.at("targetId");
    }
    if (targetId.empty()) {
        targetId = browser.waitForEvent([&](const json& e) {
            return e.value("method", "") == "Target.targetCreated" && isWorker(e["params"]["targetInfo"]);
        })["params"]["targetInfo"].at("targetId");
    }
    const std::string session =
        browser.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}).at("sessionId");
    // The worker's script ends by opening the host's port: once it is open, every
    // listener is in. A toolbar click sent to a worker that has just been installed and
    // is still starting is lost by the browser.
    WaitNotes notes("the extension's worker to open the host's port");
    while (browser.evaluate(session, R"((() => {
      try { return port !== null; } catch (e) { return false; }
    })())") != true) {
        notes.see("not open");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // until its script ran
    }
    return session;
}

// Turns on "Allow user scripts" for the extension, as its switch on the browser's
// extensions page does; the browser keeps it in the profile. The browser tells the
// extension nothing: its worker notices by itself, as the next tab, window or
// navigation comes. With the worker's session (`worker`), the extensions page closes
// only once the worker can use user scripts (on a busy machine it may still find them
// off once the browser said the switch was made): the tab that closing it brings to
// the front is one the worker looks at with the switch on.
inline void allowUserScripts(ChromiumProcess& browser, const std::string& worker = "") {
    const Page extensions = openPage(browser);
    load(browser, extensions, "chrome://extensions/");
    browser.evaluate(extensions.session, "chrome.developerPrivate.updateExtensionConfiguration({extensionId: '" +
                                             std::string(platform::kBrowserExtensionId) + "', userScriptsAccess: true})");
    if (!worker.empty()) {
        WaitNotes notes("the extension's worker to see \"Allow user scripts\" on");
        while (browser.evaluate(worker, "userScriptsAllowed()") != true) {
            notes.see("off");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between looks at the worker
        }
    }
    browser.call("Target.closeTarget", {{"targetId", extensions.targetId}});
}

// The extension's errors that the browser lists on chrome://extensions (it keeps them
// for an extension loaded unpacked in developer mode): each one's message and source.
inline std::vector<std::string> extensionErrors(ChromiumProcess& browser) {
    const Page extensions = openPage(browser);
    load(browser, extensions, "chrome://extensions/");
    const nlohmann::json errors = browser.evaluate(
        extensions.session, "chrome.developerPrivate.getExtensionInfo('" + std::string(platform::kBrowserExtensionId) +
                                "').then((info) => info.runtimeErrors.concat(info.manifestErrors)"
                                ".map((e) => e.message + ' (' + (e.source || '') + ')'))");
    browser.call("Target.closeTarget", {{"targetId", extensions.targetId}});
    return errors.get<std::vector<std::string>>();
}

// Installs the extension as a person does: "Load unpacked" on the browser's extensions
// page in developer mode, the folder typed into the file chooser and opened. The browser
// keeps it in the profile, with its user scripts, and loads it at every start. Throws
// when the chooser or the browser failed.
inline void loadUnpacked(ChromiumProcess& browser, const std::filesystem::path& folder) {
    using nlohmann::json;
    const Page extensions = openPage(browser);
    load(browser, extensions, "chrome://extensions/");
    browser.evaluate(extensions.session, "chrome.developerPrivate.updateProfileConfiguration({inDeveloperMode: true})");
    // On a busy machine the click can reach the chooser before it has laid out its
    // buttons, and the browser then reads it as cancelled: the person tries again.
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::string failed;  // the chooser's command that failed
        std::thread chooser([&] {
            const std::string dialog = waitForVisibleWindow("--name 'extension directory'");
            const std::string type = "xdotool windowfocus --sync " + dialog + " key ctrl+l type '" + folder.string() + "'";
            if (std::system(type.c_str()) != 0) failed = type;
            // The chooser's "Open" button, at its bottom right.
            const auto geometry = windowGeometry(dialog);
            const std::string open = "xdotool mousemove " + std::to_string(geometry.x + geometry.width - 44) + " " +
                                     std::to_string(geometry.y + geometry.height - 24) + " click 1";
            if (std::system(open.c_str()) != 0) failed = open;
        });
        const json loaded =
            browser.call("Runtime.evaluate",
                         {{"expression", "chrome.developerPrivate.loadUnpacked({failQuietly: true, populateError: true})"
                                         ".then((e) => (e ? JSON.stringify(e) : 'loaded'), (e) => e.message)"},
                          {"awaitPromise", true}, {"returnByValue", true}, {"userGesture", true}},
                         extensions.session);
        chooser.join();
        if (!failed.empty()) throw std::runtime_error("the file chooser: " + failed);
        const std::string result = loaded.at("result").value("value", "");
        if (result == "loaded") break;
        if (result != "File selection was canceled." || attempt == kTries)
            throw std::runtime_error("Load unpacked: " + loaded.dump());
    }
    browser.call("Target.closeTarget", {{"targetId", extensions.targetId}});
}

}  // namespace tessiva::testing
