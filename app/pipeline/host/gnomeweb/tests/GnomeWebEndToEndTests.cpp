#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gio/gio.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "app/pipeline/host/GnomeWebPublishing.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/gnomeweb/GnomeWebProcesses.h"
#include "platform/contentblocker/gnomeweb/testing/ToldState.h"
#include "platform/contentblocker/gnomeweb/testing/WatchedGnomeWebCompiles.h"
#include "converter/ContentBlockerConverter.h"
#include "converter/corpus/FilterListFiles.h"
#include "testsupport/FailureRecap.h"
#include "testsupport/TempDir.h"
#include "testsupport/VisibleWindow.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::app {
namespace {

// GNOME Web and this program share a settings keyfile in a temporary configuration
// folder; GIO reads the environment once, so it is set before any test runs.
class BrowserFolders : public ::testing::Environment {
public:
    static inline testing::TempDir* root = nullptr;
    void SetUp() override {
        root = new testing::TempDir("tessiva-gnome-web");
        for (const char* folder : {"config", "cache", "data", "run", "profile", "second-profile"})
            std::filesystem::create_directories(*root / folder);
        std::filesystem::permissions(*root / "run", std::filesystem::perms::owner_all);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        // GNOME Web outlives its session bus runner when stopped; it comes back to this
        // process, so a stopped browser can be waited for whole.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::setenv("XDG_CONFIG_HOME", (*root / "config").c_str(), 1);
    }
    void TearDown() override {
        delete root;
        root = nullptr;
    }
};
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new BrowserFolders);
[[maybe_unused]] const bool kRecap = tessiva::testing::recapFailuresAtTheEnd();

void setSetting(const char* schema, const char* path, const char* key, GVariant* value) {
    GSettings* settings = path ? g_settings_new_with_path(schema, path) : g_settings_new(schema);
    ASSERT_TRUE(g_settings_set_value(settings, key, value)) << schema << " " << key;
    g_settings_sync();
    g_object_unref(settings);
}

// Only loopback addresses may be contacted: safe browsing and search suggestions are off,
// and every other host goes through the page server as a proxy, so it serves pages under
// any name. GNOME Web's own list stays listed, as installed: its fetch reaches only the
// page server, which has no such list.
void keepTheBrowserOnLoopback(const char* proxyHost, int proxyPort) {
    setSetting("org.gnome.Epiphany", nullptr, "use-google-search-suggestions", g_variant_new_boolean(FALSE));
    setSetting("org.gnome.Epiphany", nullptr, "ask-for-default", g_variant_new_boolean(FALSE));
    setSetting("org.gnome.Epiphany.web", "/org/gnome/epiphany/web/", "enable-safe-browsing", g_variant_new_boolean(FALSE));
    setSetting("org.gnome.system.proxy", nullptr, "mode", g_variant_new_string("manual"));
    const gchar* direct[] = {"127.0.0.0/8", "::1", nullptr};
    setSetting("org.gnome.system.proxy", nullptr, "ignore-hosts", g_variant_new_strv(direct, -1));
    for (const char* scheme : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        setSetting(scheme, nullptr, "host", g_variant_new_string(proxyHost));
        setSetting(scheme, nullptr, "port", g_variant_new_int32(proxyPort));
    }
}

// The page: a script a rule of the packaged EasyList blocks ("/banners/ads."), an
// element its hiding rule "##.banner-ad" hides, and one that only a user rule hides.
// It tells the server what it sees, then reloads once: the reload is what is judged.
constexpr const char* kPage = R"(<!doctype html><html><head><title>Loopback page</title>
<style>body{font:20px sans-serif} div{padding:12px;margin:8px;border:2px solid #333}</style></head><body>
<h1>Loopback page</h1>
<div class="banner-ad" id="banner" style="background:#f99">BANNER AD (hidden by a list rule)</div>
<div class="user-hidden" id="mine" style="background:#fc6">USER-HIDDEN (hidden by a user rule)</div>
<div id="state">script: waiting</div>
<script src="/banners/ads.js"></script>
<script src="/mine/user-blocked.js"></script>
<script>
window.addEventListener('load', () => {
  const id = new URLSearchParams(location.search).get('id');
  const pass = Number(sessionStorage.getItem(id) || 0) + 1;
  sessionStorage.setItem(id, pass);
  const shown = e => getComputedStyle(document.getElementById(e)).display !== 'none';
  document.getElementById('state').textContent = 'pass ' + pass + ', blocked script ran: ' + (window.adRan ? 'YES' : 'no');
  document.title = 'Loopback page ' + id + ' ' + pass;
  // Reported once the state is painted, for the screenshot that follows; the server
  // answers "again" while the page is to keep reloading.
  requestAnimationFrame(() => requestAnimationFrame(() =>
    fetch('/report?id=' + id + '&pass=' + pass + '&ran=' + (window.adRan ? 1 : 0) +
          '&user=' + (window.userAdRan ? 1 : 0) +
          '&banner=' + (shown('banner') ? 1 : 0) + '&mine=' + (shown('mine') ? 1 : 0))
      .then(r => r.text()).then(t => { if (pass === 1 || t === 'again') location.reload(); })));
});
</script></body></html>)";

// EasyList turns generic hiding off on 127.0.0.1 and localhost, as a user's own
// servers there would expect; the page lives at another loopback address.
constexpr const char* kPageAddress = "127.0.0.2";
// The domain of the entry that keeps WebKit from refusing an empty blocker.
constexpr const char* kPlaceholderDomain = "domain.com";

struct Seen {
    bool scriptRan = false;
    bool userBlockedRan = false;  // the script only a user rule blocks
    bool bannerShown = false;
    bool userHiddenShown = false;
};

class PageServer {
public:
    // A request through the proxy names the whole URL.
    static inline const std::string kAnyHost = "(?:http://[^/]+)?";

    PageServer() {
        server_.Get(kAnyHost + "/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(kPage, "text/html");
        });
        server_.Get(kAnyHost + "/banners/ads\\.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content("window.adRan = true;", "text/javascript");
        });
        server_.Get(kAnyHost + "/mine/user-blocked\\.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content("window.userAdRan = true;", "text/javascript");
        });
        server_.Get(kAnyHost + "/report", [this](const httplib::Request& request, httplib::Response& response) {
            const auto id = request.get_param_value("id");
            bool again = false;
            {
                std::lock_guard guard(mutex_);
                const Seen seen{request.get_param_value("ran") == "1", request.get_param_value("user") == "1",
                                request.get_param_value("banner") == "1", request.get_param_value("mine") == "1"};
                reports_[{id, std::stoi(request.get_param_value("pass"))}] = seen;
                loads_[id].push_back(seen);
                again = reloading_.count(id) > 0;
            }
            reported_.notify_all();
            response.set_content(again ? "again" : "ok", "text/plain");
        });
        port_ = server_.bind_to_any_port(kPageAddress);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& id) const {
        return std::string("http://") + kPageAddress + ":" + std::to_string(port_) + "/page?id=" + id;
    }
    std::string urlOn(const std::string& host, const std::string& id) const {
        return "http://" + host + "/page?id=" + id;
    }
    int port() const { return port_; }

    // What the page saw on its reload.
    Seen reloaded(const std::string& id) { return pass(id, 2); }
    // What the page saw on its load number `number`.
    Seen pass(const std::string& id, int number) {
        std::unique_lock lock(mutex_);
        reported_.wait(lock, [&] { return reports_.count({id, number}) > 0; });
        return reports_.at({id, number});
    }
    // How many times the page `id` has loaded, whatever its tab.
    std::size_t loads(const std::string& id) {
        std::lock_guard guard(mutex_);
        return loads_[id].size();
    }
    // What the page saw on its load number `number` counted over every tab.
    Seen load(const std::string& id, std::size_t number) {
        std::unique_lock lock(mutex_);
        reported_.wait(lock, [&] { return loads_[id].size() >= number; });
        return loads_[id][number - 1];
    }
    // The page `id` reloads itself again and again until told to stop; returns the number
    // of its last load.
    void keepReloading(const std::string& id) {
        std::lock_guard guard(mutex_);
        reloading_.insert(id);
    }
    int stopReloading(const std::string& id) {
        std::lock_guard guard(mutex_);
        reloading_.erase(id);
        int last = 0;
        while (reports_.count({id, last + 1})) ++last;
        return last;
    }
    std::vector<Seen> passes(const std::string& id) {
        std::lock_guard guard(mutex_);
        std::vector<Seen> seen;
        for (int number = 1; reports_.count({id, number}); ++number) seen.push_back(reports_.at({id, number}));
        return seen;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::map<std::pair<std::string, int>, Seen> reports_;
    std::map<std::string, std::vector<Seen>> loads_;
    std::set<std::string> reloading_;
};

// GNOME Web with a profile and session bus of its own, stopped with the test; every
// profile shares one cache.
class Browser {
public:
    Browser(const std::string& url, const std::string& proxy, const char* profileFolder = "profile") {
        const auto& root = *BrowserFolders::root;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
            ::setenv("no_proxy", "127.0.0.0/8,::1", 1);
            for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
                ::setenv(name, proxy.c_str(), 1);
            // WebKit's sandbox cannot start for root in a container.
            if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
            const std::string profile = "--profile=" + (root / profileFolder).string();
            // Without a page it restores its last session.
            ::execlp("dbus-run-session", "dbus-run-session", "--", "epiphany", profile.c_str(),
                     url.empty() ? nullptr : url.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~Browser() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        // A GNOME Web a failed test left held still ends too.
        ::kill(-pid_, SIGCONT);
        // Every process of its group: its windows are gone once it returns.
        while (::waitpid(-pid_, nullptr, 0) > 0 || errno == EINTR) {
        }
    }

    bool isRunning() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Ends GNOME Web's own process and waits for its end, as quitting it leaves its saved
    // session: when its web processes end before it, it saves their pages as crashed, and
    // restores them as error pages that load nothing.
    void quit() const {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream name("/proc/" + std::to_string(child) + "/comm");
            std::string command;
            if (!std::getline(name, command) || command != "epiphany") continue;
            const int ends = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
            ASSERT_GE(ends, 0);
            ASSERT_EQ(::kill(child, SIGTERM), 0);
            pollfd ended{ends, POLLIN, 0};
            while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
            }
            ::close(ends);
        }
    }

    // Opens `url` in a new tab, typed as a person would, in the window that shows the
    // loopback page (another profile's window shows a blank page).
    void openTab(const std::string& url) const {
        const std::string window = tessiva::testing::waitForVisibleWindow("--name '^Loopback page'");
        ASSERT_FALSE(window.empty());
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+t").c_str()), 0);
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " type --delay 20 '" + url + "'").c_str()), 0);
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Return").c_str()), 0);
    }

private:
    pid_t pid_ = -1;
};

// A program of GNOME Web's name and cache that compiles nothing, as a user's own script
// or a window that does not filter may look: a copy of sleep named "epiphany", or of
// tail following a file (which it holds open).
class StrayNamesake {
public:
    explicit StrayNamesake(const std::filesystem::path& following = {}) {
        const auto folder = *BrowserFolders::root / (following.empty() ? "stray" : "stray-tail");
        std::filesystem::create_directories(folder);
        const auto program = folder / "epiphany";
        std::filesystem::copy_file(std::filesystem::canonical(following.empty() ? "/bin/sleep" : "/usr/bin/tail"), program,
                                   std::filesystem::copy_options::overwrite_existing);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_CACHE_HOME", (*BrowserFolders::root / "cache").c_str(), 1);
            if (following.empty()) ::execl(program.c_str(), "epiphany", "infinity", nullptr);
            else ::execl(program.c_str(), "epiphany", "-f", following.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~StrayNamesake() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// Waits until GNOME Web opens the published file `file` to compile it.
void waitUntilOpened(int watch, const std::filesystem::path& file) {
    alignas(inotify_event) char events[4096];
    while (true) {
        const auto length = ::read(watch, events, sizeof events);
        ASSERT_GT(length, 0);
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && file.filename() == event->name) return;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

// Waits until GNOME Web's saved session in `profile` names `url`.
void waitUntilSessionNames(const std::filesystem::path& profile, const std::string& url) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, profile.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    const auto session = profile / "session_state.xml";
    alignas(inotify_event) char events[4096];
    while (!std::filesystem::exists(session) || testing::readFile(session).find(url) == std::string::npos)
        ASSERT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

std::string sha256(const std::string& text) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), -1);
    std::string out(digest);
    g_free(digest);
    return out;
}

std::filesystem::path browserAdblockFolder() { return *BrowserFolders::root / "cache" / "epiphany" / "adblock"; }

// The file of GNOME Web's compiled copy of the list at `url`: a compile renames a new one
// in its place.
std::pair<ino_t, std::int64_t> compiledCopyOf(const std::string& url) {
    struct stat info {};
    const auto store = browserAdblockFolder() / "compiled" / ("ContentRuleList-" + sha256(url));
    if (::stat(store.c_str(), &info) != 0) return {0, 0};
    return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// Waits until GNOME Web, once its window shows, has compiled the list at `url`, as the
// publisher judges it.
void waitUntilCompiledByBrowser(platform::GnomeWebCompiles& compiles, const std::string& url) {
    ASSERT_FALSE(tessiva::testing::waitForVisibleWindow("--class epiphany").empty());
    // A GNOME Web that has not begun its first compile yet holds no wait: looked at again
    // until it uses the list.
    while (!compiles.isCompiled(url)) {
        ASSERT_EQ(compiles.waitUntilCompiled({url}, {}), platform::GnomeWebCompiles::Outcome::compiled);
        std::this_thread::yield();
    }
}

std::string convert(const std::vector<std::string>& rules) {
    converter::ContentBlockerConverter converter;
    return converter.convertArray(rules, converter::SafariVersion(converter::SafariVersion::Case::safari26)).safariRulesJSON;
}

// What the window shows once the reloaded page `id` is its tab: GNOME Web titles the
// window after the page.
void screenshot(const std::string& id, const std::string& name) {
    const std::string title = "Loopback page " + id + " 2";
    ASSERT_FALSE(tessiva::testing::waitForVisibleWindow("--name '^" + title + "'").empty());
    ASSERT_TRUE(tessiva::testing::saveScreenScreenshot(TESSIVA_SCREENSHOT_DIR, name));
}

// GNOME Web's settings as GSettings holds them, counting the product's writes that add a
// list of rules (each is a new list GNOME Web compiles) and noting each write that takes
// out an entry a running GNOME Web has not finished compiling while its ad blocking is
// on, which crashes it.
class CountedSettings final : public platform::GnomeWebSettings {
public:
    explicit CountedSettings(std::shared_ptr<platform::GnomeWebCompiles> compiles) : compiles_(std::move(compiles)) {}
    bool isInstalled() const override { return real_->isInstalled(); }
    std::vector<std::string> contentFilters() const override { return real_->contentFilters(); }
    std::vector<std::string> defaultContentFilters() const override { return real_->defaultContentFilters(); }
    std::optional<std::string> setContentFilters(const std::vector<std::string>& urls) override {
        const auto written = notifyWhenDone();
        const auto before = real_->contentFilters();
        if (std::any_of(urls.begin(), urls.end(),
                        [&](const auto& url) { return std::find(before.begin(), before.end(), url) == before.end(); }))
            ++writes_;
        for (const auto& url : before) {
            if (std::find(urls.begin(), urls.end(), url) == urls.end() && real_->adblockEnabled() &&
                compiles_->isCompiling(url)) {
                std::lock_guard guard(mutex_);
                faults_.push_back("took out " + url + " while GNOME Web compiled it");
            }
        }
        return real_->setContentFilters(urls);
    }
    bool adblockEnabled() const override { return real_->adblockEnabled(); }
    std::optional<std::string> setAdblockEnabled(bool enabled) override {
        const auto written = notifyWhenDone();
        auto failed = real_->setAdblockEnabled(enabled);
        {
            std::lock_guard guard(mutex_);
            ++adblockWrites_;
        }
        adblockWritten_.notify_all();
        return failed;
    }
    // How many times the product wrote GNOME Web's ad-blocking switch.
    int adblockWrites() const {
        std::lock_guard guard(mutex_);
        return adblockWrites_;
    }
    // Blocks until the product wrote GNOME Web's ad-blocking switch `count` times and left it `on`.
    void waitUntilAdblockWrites(int count, bool on) const {
        std::unique_lock lock(mutex_);
        adblockWritten_.wait(lock, [&] { return adblockWrites_ >= count && real_->adblockEnabled() == on; });
    }
    void watch(std::function<void()> changed) override { real_->watch(std::move(changed)); }
    // Blocks until what GNOME Web's settings hold after a write of the product's is `seen`.
    void waitUntil(const std::function<bool()>& seen) const {
        std::unique_lock lock(mutex_);
        adblockWritten_.wait(lock, seen);
    }
    int writes() const { return writes_; }
    std::vector<std::string> faults() const {
        std::lock_guard guard(mutex_);
        return faults_;
    }

private:
    // Wakes the waiters once the write is done.
    std::shared_ptr<void> notifyWhenDone() const {
        return std::shared_ptr<void>(nullptr, [this](void*) {
            { std::lock_guard guard(mutex_); }
            adblockWritten_.notify_all();
        });
    }

    std::shared_ptr<platform::GnomeWebCompiles> compiles_;
    std::shared_ptr<platform::GnomeWebSettings> real_ = platform::gioGnomeWebSettings();
    std::atomic<int> writes_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable adblockWritten_;
    int adblockWrites_ = 0;
    std::vector<std::string> faults_;
};

// The custom blocker's rules: `count` blocking rules of a custom list that no page here
// meets, as the converter writes them (written directly: converting them takes minutes
// in a sanitized build), then the user's rules.
std::string customBlockerOf(std::size_t count, const std::vector<std::string>& userRules) {
    auto rules = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        rules.push_back({{"trigger", {{"url-filter", "^[^:]+://+([^:/]+\\.)?tracker-" + std::to_string(i) + "\\.example[/:]"}}},
                         {"action", {{"type", "block"}}}});
    }
    for (auto& rule : nlohmann::json::parse(convert(userRules))) rules.push_back(std::move(rule));
    return rules.dump();
}

// The six content blockers of the default set-up as the product builds them: the rule
// files, the host that compiles them, the reloads that update them, and GNOME Web's copy.
struct Product {
    const testing::TempDir& root = *BrowserFolders::root;
    std::shared_ptr<platform::ContentBlockerHost> host;
    std::atomic<bool> protection{true};
    std::shared_ptr<platform::testing::WatchedGnomeWebCompiles> compiles =
        std::make_shared<platform::testing::WatchedGnomeWebCompiles>(
            platform::cacheFolderGnomeWebCompiles(browserAdblockFolder()));
    std::filesystem::path folder = root / "data" / "tessiva" / "gnome-web";
    std::shared_ptr<CountedSettings> settings = std::make_shared<CountedSettings>(compiles);
    std::shared_ptr<platform::GnomeWebPublisher> publisher;
    std::shared_ptr<SafariExtensionManagerImpl> reloads;
    std::vector<std::string> easyList;

    explicit Product(std::vector<std::string> listRules) : easyList(std::move(listRules)) {
        std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
        for (auto type : allSafariBlockerTypes())
            blockers[std::string(bundleIdentifier(type))] = {ruleFile(type), type != SafariBlockerType::advanced};
        host = std::make_shared<platform::ContentBlockerHost>(blockers, root / "store", root / "states.json");
        host->servePlaceholderWhileProtectionOff([this] { return protection.load(); },
                                                 std::string(converter::ConversionResult::EMPTY_RESULT_JSON));
        publisher = publishBlockersToGnomeWeb(host, folder, settings, compiles);
        auto operations = SafariExtensionManagerImpl::defaultOperations(host);
        operations.holdWhileReloading = gnomeWebPublishingHold(publisher);
        reloads = std::make_shared<SafariExtensionManagerImpl>(std::weak_ptr<ReloadExtensionDelegate>(), operations);
    }

    std::filesystem::path ruleFile(SafariBlockerType type) const {
        return root / (std::string(rawValue(type)) + ".json");
    }
    // What an update writes: the list in the general blocker, a custom list in the custom
    // one, the user's rules at the end of every blocker, and the placeholder in a blocker
    // left with nothing.
    // `generalAsIs`: the general blocker keeps its file, which GNOME Web's list does not show
    // (its list holds each user rule once, where the last blocker has it) and which takes a
    // minute to compile under the sanitizers.
    void writeRules(const std::vector<std::string>& userRules, std::vector<std::string> customList = {},
                    bool generalAsIs = false) const {
        auto general = easyList;
        general.insert(general.end(), userRules.begin(), userRules.end());
        customList.insert(customList.end(), userRules.begin(), userRules.end());
        for (auto type : allSafariBlockerTypes()) {
            if (type == SafariBlockerType::advanced || (generalAsIs && type == SafariBlockerType::general)) continue;
            const auto& rules = type == SafariBlockerType::general  ? general
                                : type == SafariBlockerType::custom ? customList
                                                                    : userRules;
            testing::writeFile(ruleFile(type), convert(rules));
        }
    }
    std::future<bool> reloadAll() const {
        return std::async(std::launch::async, [reloads = reloads] {
            std::vector<SafariBlockerType> all(allSafariBlockerTypes().begin(), allSafariBlockerTypes().end());
            return runtime::blockOn(runtime::poolExecutor(), reloads->reloadContentBlockers(std::move(all)));
        });
    }
    // GNOME Web's list as installed.
    std::vector<std::string> defaults() const { return settings->defaultContentFilters(); }
    // GNOME Web's list as installed, then `ours`.
    std::vector<std::string> listed(const std::vector<std::string>& ours) const {
        auto urls = defaults();
        urls.insert(urls.end(), ours.begin(), ours.end());
        return urls;
    }
    // The product's entries in GNOME Web's list: its files.
    std::vector<std::string> ours() const {
        const auto prefix = "file://" + folder.string() + "/";
        std::vector<std::string> urls;
        for (const auto& url : settings->contentFilters())
            if (url.starts_with(prefix)) urls.push_back(url);
        return urls;
    }
    std::string publishedUrl() const {
        const auto urls = ours();
        EXPECT_EQ(urls.size(), 1u);
        return urls.empty() ? "" : urls.front();
    }
    nlohmann::json publishedRules() const {
        return nlohmann::json::parse(testing::readFile(publishedUrl().substr(std::string("file://").size())));
    }
};

// What a load of the page saw, in words.
std::string describe(const Seen& seen) {
    return std::string("ad script ") + (seen.scriptRan ? "ran" : "blocked") + ", banner " +
           (seen.bannerShown ? "shown" : "hidden") + ", user's element " + (seen.userHiddenShown ? "shown" : "hidden") +
           ", user's script " + (seen.userBlockedRan ? "ran" : "blocked");
}

// GNOME Web's own ad blocking switched as its preferences do, from outside the program.
void byHand(bool on) {
    ASSERT_EQ(std::system((std::string("gsettings set org.gnome.Epiphany.web:/org/gnome/epiphany/web/ "
                                       "enable-adblock ") + (on ? "true" : "false")).c_str()),
              0);
}

bool isScopedTo(const nlohmann::json& rule, const std::string& domain) {
    const auto& trigger = rule["trigger"];
    if (!trigger.contains("if-domain")) return false;
    for (const auto& entry : trigger["if-domain"])
        if (entry == domain || entry == "*" + domain) return true;
    return false;
}

TEST(GnomeWebEndToEndTest, TheBrowserAlwaysHoldsOneWholeListOfTheSwitchedOnBlockers) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto lists = converter::corpus::packagedFilterLists();
    const auto easyList = std::find_if(lists.begin(), lists.end(), [](const auto& list) { return list.name == "EasyList"; });
    ASSERT_NE(easyList, lists.end()) << "the packaged filter lists are missing";
    PageServer server;
    keepTheBrowserOnLoopback(kPageAddress, server.port());

    // The default set-up: EasyList alone, so five blockers hold only the placeholder.
    Product product(converter::corpus::readLines(easyList->path));
    // GNOME Web as installed: its own list is listed.
    ASSERT_FALSE(product.defaults().empty());
    ASSERT_EQ(product.settings->contentFilters(), product.defaults());
    product.writeRules({});
    ASSERT_TRUE(product.reloadAll().get());
    ASSERT_TRUE(product.publisher->isBrowserInstalled());
    product.publisher->switchOn(true);
    product.publisher->waitUntilPublished();
    const auto first = product.publishedRules();
    EXPECT_GT(first.size(), 10000u);
    for (const auto& rule : first) {
        EXPECT_FALSE(rule["action"]["type"] == "ignore-previous-rules" && isScopedTo(rule, kPlaceholderDomain))
            << rule.dump();
    }

    // Beside GNOME Web all along: programs of its name and cache that compile nothing, one
    // of them holding the published file open.
    StrayNamesake stray;
    StrayNamesake following(product.publishedUrl().substr(std::string("file://").size()));
    const std::string proxy = std::string("http://") + kPageAddress + ":" + std::to_string(server.port());
    // A second profile of the same cache compiles the same list: the one to finish last
    // replaces the store the other keeps using, which must hold no change.
    std::optional<Browser> secondProfile(std::in_place, "about:blank", proxy, "second-profile");
    std::optional<Browser> started(std::in_place, server.url("lists"), proxy);
    auto& browser = *started;
    waitUntilCompiledByBrowser(*product.compiles, product.publishedUrl());
    const auto filtered = server.reloaded("lists");
    EXPECT_FALSE(filtered.scriptRan);
    EXPECT_FALSE(filtered.bannerShown);
    EXPECT_TRUE(filtered.userHiddenShown);
    // Off takes effect at once, whatever else bears GNOME Web's name; on again, the next
    // page is filtered with the list GNOME Web compiled before, still in its cache:
    // nothing is compiled again. The same for protection off and on.
    const auto offAndOn = [&](const std::string& name, const std::function<void(bool)>& turn) {
        const auto onBeforeOff = product.publishedUrl();
        const auto compiledCopy = compiledCopyOf(onBeforeOff);
        ASSERT_NE(compiledCopy.first, 0u);
        turn(false);
        browser.openTab(server.url(name + "-off"));
        EXPECT_TRUE(server.reloaded(name + "-off").scriptRan);
        const auto asked = std::chrono::steady_clock::now();
        turn(true);
        EXPECT_EQ(product.publishedUrl(), onBeforeOff);
        EXPECT_TRUE(product.settings->adblockEnabled());
        // GNOME Web takes its compiled list into its views as it reads the setting: a new
        // tab reloads until it is filtered, and stays filtered from then on.
        const std::string on = name + "-on";
        const auto filtered = [](const Seen& seen) { return !seen.scriptRan && !seen.bannerShown; };
        server.keepReloading(on);
        browser.openTab(server.url(on));
        int filteredAt = 1;
        while (!filtered(server.pass(on, filteredAt))) ++filteredAt;
        std::cout << "[ FIGURE ] " << name << ": on, then a new tab filtered at its load " << filteredAt << ", in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count() << " s" << std::endl;
        server.pass(on, filteredAt + 2);
        const int last = server.stopReloading(on);
        for (int number = filteredAt; number <= last; ++number)
            EXPECT_TRUE(filtered(server.pass(on, number))) << name << ": load " << number << " of " << last;
        EXPECT_EQ(compiledCopyOf(onBeforeOff), compiledCopy) << name << ": deleted or compiled again";
    };
    // What the user changes while GNOME Web's filtering is off: a user rule and a filter
    // list of the custom blocker. Each set hides the user's element or blocks the user's
    // script, so that what stays of the set before shows.
    struct RuleSet {
        std::vector<std::string> userRules;
        std::vector<std::string> customList;
        bool hidesMine = false;
        bool blocksMine = false;
    };
    const RuleSet hiding{{"##.user-hidden"}, {"##.list-a"}, true, false};
    const RuleSet blocking{{"||127.0.0.2^*/mine/user-blocked.js"}, {"##.list-b"}, false, true};
    RuleSet current;
    const auto inForce = [](const Seen& seen, const RuleSet& rules) {
        return !seen.scriptRan && !seen.bannerShown && seen.userHiddenShown == !rules.hidesMine &&
               seen.userBlockedRan == !rules.blocksMine;
    };
    const std::string nothing =
        "file://" + product.publisher->fileFor(std::string(converter::ConversionResult::EMPTY_RESULT_JSON)).string();
    enum class On { productSwitch, protection, byHandWhileProtectionIsOff, adblockByHand };
    // Off, the rules changed, on: GNOME Web filters at once with the list it compiled before
    // (the same store file, put back where GNOME Web deleted it) while the new list
    // compiles beside it, and then with the new list alone: in a tab that reloads all
    // along (in front: GNOME Web holds the pages of tabs behind it), then in a new one. An
    // update runs while the product's switch is off; while protection is off nothing runs
    // until it is back on, and the update then holds GNOME Web's list.
    const auto changedWhileOff = [&](const std::string& name, On on, const RuleSet& next) {
        SCOPED_TRACE(name);
        const auto before = product.publishedUrl();
        const auto beforeCopy = compiledCopyOf(before);
        ASSERT_NE(beforeCopy.first, 0u);
        const std::string open = name + "-open";
        server.keepReloading(open);
        browser.openTab(server.url(open));
        EXPECT_TRUE(inForce(server.pass(open, 2), current)) << describe(server.pass(open, 2));
        // The load number of the next load that `seen`.
        const auto nextLoadThat = [&](const std::function<bool(const Seen&)>& seen) {
            for (int number = static_cast<int>(server.passes(open).size()) + 1;; ++number)
                if (seen(server.pass(open, number))) return number;
        };
        if (on == On::productSwitch) {
            product.publisher->switchOn(false);
            product.publisher->waitUntilPublished();
        } else if (on == On::adblockByHand) {
            byHand(false);
            platform::testing::waitUntilTold(*product.publisher, [&] { return product.publisher->isAdblockOffByHand(); });
        } else {
            product.protection = false;
            ASSERT_TRUE(product.reloadAll().get());
            product.publisher->waitUntilPublished();
            EXPECT_TRUE(product.publisher->blockersPause());
        }
        EXPECT_FALSE(product.publisher->filtersWithBlockers());
        if (on == On::byHandWhileProtectionIsOff) {
            // GNOME Web's own ad blocking switched on by hand: the list that blocks nothing
            // takes the blockers' place, and GNOME Web deletes its compiled copy of theirs.
            byHand(true);
            platform::testing::waitUntilTold(*product.publisher, [&] { return product.ours() == std::vector{nothing}; });
            waitUntilCompiledByBrowser(*product.compiles, nothing);
            EXPECT_TRUE(product.publisher->blockersPause());
            EXPECT_FALSE(product.publisher->filtersWithBlockers());
        }
        nextLoadThat([](const Seen& seen) { return seen.scriptRan; });
        const auto update = [&] {
            product.writeRules(next.userRules, next.customList, /*generalAsIs=*/true);
            ASSERT_TRUE(product.reloadAll().get());
        };
        // Off by hand, the update lands while off: the new list goes after the compiled one.
        const bool updatedWhileOff = on == On::productSwitch || on == On::adblockByHand;
        if (updatedWhileOff) {
            update();
            product.publisher->waitUntilPublished();
        }
        const auto asked = std::chrono::steady_clock::now();
        const auto since = [&asked] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(); };
        std::shared_ptr<void> updating;
        if (on == On::productSwitch) {
            product.publisher->switchOn(true);
        } else if (on == On::adblockByHand) {
            byHand(true);
        } else {
            updating = gnomeWebPublishingHold(product.publisher)();
            product.protection = true;
            ASSERT_TRUE(product.reloadAll().get());
        }
        product.settings->waitUntil([&] {
            const auto urls = product.settings->contentFilters();
            return product.settings->adblockEnabled() && std::find(urls.begin(), urls.end(), before) != urls.end();
        });
        EXPECT_EQ(compiledCopyOf(before), beforeCopy) << "compiled again";
        const int filteredAt = nextLoadThat([&](const Seen& seen) { return !seen.scriptRan; });
        std::cout << "[ FIGURE ] " << name << ": on after a change, then the open tab filtered with the compiled list in "
                  << since() << " s" << std::endl;
        EXPECT_TRUE(inForce(server.pass(open, filteredAt), current)) << describe(server.pass(open, filteredAt));
        EXPECT_TRUE(product.publisher->filtersWithBlockers());
        if (!updatedWhileOff) {
            update();
            updating.reset();
        }
        product.publisher->waitUntilPublished();
        const auto after = product.publishedUrl();
        EXPECT_NE(after, before);
        waitUntilCompiledByBrowser(*product.compiles, after);
        product.settings->waitUntil([&] { return product.ours() == std::vector{after}; });
        std::cout << "[ FIGURE ] " << name << ": the new list compiled and alone in " << since() << " s" << std::endl;
        // The tab open all along: filtered from then on (with both lists while the new one
        // is beside the old), and once the new rules are in force, nothing of before.
        server.pass(open, static_cast<int>(server.passes(open).size()) + 2);
        server.stopReloading(open);
        const auto loads = server.passes(open);
        const auto inForceFrom = std::find_if(loads.begin() + filteredAt, loads.end(),
                                              [&](const Seen& seen) { return inForce(seen, next); });
        ASSERT_NE(inForceFrom, loads.end());
        for (auto load = loads.begin() + filteredAt - 1; load != loads.end(); ++load) {
            const bool filtered = load < inForceFrom ? !load->scriptRan && !load->bannerShown : inForce(*load, next);
            EXPECT_TRUE(filtered) << "load " << load - loads.begin() + 1 << " of " << loads.size() << ": "
                                       << describe(*load);
        }
        browser.openTab(server.url(name + "-new"));
        const auto fresh = server.reloaded(name + "-new");
        EXPECT_TRUE(inForce(fresh, next)) << describe(fresh);
        current = next;
    };
    changedWhileOff("switch", On::productSwitch, hiding);
    // With a list of the user's own, the switch off turns GNOME Web's ad blocking on again
    // for it, without the product's entry: GNOME Web deletes its compiled copy then, which
    // the product kept and puts back before it lists the entry again.
    testing::writeFile(*BrowserFolders::root / "users-own.json", convert({"||users-own.example^"}));
    const std::string usersOwn = "file://" + (*BrowserFolders::root / "users-own.json").string();
    ASSERT_EQ(product.settings->setContentFilters(product.listed({usersOwn, product.publishedUrl()})), std::nullopt);
    waitUntilCompiledByBrowser(*product.compiles, usersOwn);
    offAndOn("switch-beside-users-own", [&](bool on) {
        const auto asked = std::chrono::steady_clock::now();
        const auto published = on ? std::string() : product.publishedUrl();
        product.publisher->switchOn(on);
        product.publisher->waitUntilPublished();
        if (on) return;
        auto withUsersOwn = product.defaults();
        withUsersOwn.push_back(usersOwn);
        EXPECT_EQ(product.settings->contentFilters(), withUsersOwn);
        EXPECT_TRUE(product.settings->adblockEnabled());
        // GNOME Web, filtering with the user's list alone, deletes its copy of the product's.
        while (compiledCopyOf(published).first != 0) ASSERT_EQ(::usleep(10000), 0);
        std::cout << "[ FIGURE ] switched off beside the user's list: GNOME Web deleted its copy in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count() << " s" << std::endl;
    });
    // (A new tab gets the list GNOME Web set up last: the product's again once it was listed anew.)
    changedWhileOff("switch-beside-users-own", On::productSwitch, blocking);
    changedWhileOff("protection-beside-users-own", On::protection, hiding);
    ASSERT_EQ(product.settings->setContentFilters(product.listed({product.publishedUrl()})), std::nullopt);
    offAndOn("switch", [&](bool on) {
        product.publisher->switchOn(on);
        product.publisher->waitUntilPublished();
        if (!on) EXPECT_EQ(product.settings->contentFilters(), product.defaults());
        if (!on) EXPECT_FALSE(product.settings->adblockEnabled());
    });
    for (int round = 1; round <= 3; ++round) {
        offAndOn("protection-" + std::to_string(round), [&](bool on) {
            const auto published = product.publishedUrl();
            product.protection = on;
            ASSERT_TRUE(product.reloadAll().get());
            product.publisher->waitUntilPublished();
            EXPECT_EQ(product.publishedUrl(), published);
            EXPECT_EQ(product.settings->adblockEnabled(), on);
        });
    }
    changedWhileOff("protection", On::protection, blocking);
    changedWhileOff("on-by-hand-while-protection-is-off", On::byHandWhileProtectionIsOff, hiding);
    changedWhileOff("ad-blocking-by-hand", On::adblockByHand, blocking);
    // GNOME Web's ad blocking switched off by hand, as its preferences do, while protection
    // is on: the switches hear of it, a publish leaves it off, and on again by hand it
    // filters with the blockers' list it has.
    {
        const auto published = product.publishedUrl();
        const auto compiledCopy = compiledCopyOf(published);
        const auto changed = std::chrono::steady_clock::now();
        byHand(false);
        // The settings' watch tells from a thread of its own: nothing here runs a main loop.
        platform::testing::waitUntilTold(*product.publisher, [&] { return product.publisher->isAdblockOffByHand(); });
        std::cout << "[ FIGURE ] ad blocking switched off by hand: told in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count() << " s" << std::endl;
        browser.openTab(server.url("off-by-hand"));
        EXPECT_TRUE(server.reloaded("off-by-hand").scriptRan);
        product.publisher->requestPublish();
        product.publisher->waitUntilPublished();
        EXPECT_FALSE(product.settings->adblockEnabled());
        EXPECT_TRUE(product.publisher->isAdblockOffByHand());
        byHand(true);
        platform::testing::waitUntilTold(*product.publisher, [&] { return !product.publisher->isAdblockOffByHand(); });
        browser.openTab(server.url("on-by-hand"));
        const auto onByHand = server.reloaded("on-by-hand");
        EXPECT_FALSE(onByHand.scriptRan);
        EXPECT_FALSE(onByHand.bannerShown);
        EXPECT_EQ(compiledCopyOf(published), compiledCopy) << "by hand: deleted or compiled again";
    }
    waitUntilCompiledByBrowser(*product.compiles, product.publishedUrl());
    EXPECT_TRUE(browser.isRunning());
    EXPECT_TRUE(secondProfile->isRunning());
    secondProfile.reset();
    screenshot("on-by-hand", "gnome-web-filtered");
    // The placeholder's own domain is filtered like any other.
    browser.openTab(server.urlOn(kPlaceholderDomain, "placeholder-domain"));
    const auto onPlaceholderDomain = server.reloaded("placeholder-domain");
    EXPECT_FALSE(onPlaceholderDomain.scriptRan);
    EXPECT_FALSE(onPlaceholderDomain.bannerShown);
    screenshot("placeholder-domain", "gnome-web-placeholder-domain");

    // A user rule: the update rewrites every blocker's file and reloads them all. A tab
    // opened meanwhile is filtered by the list GNOME Web has, and the update ends in one
    // new list, which holds the user rule once.
    int writes = product.settings->writes();
    {
        const auto update = gnomeWebPublishingHold(product.publisher)();
        product.writeRules({"##.user-hidden"});
        auto reload = product.reloadAll();
        browser.openTab(server.url("during-update"));
        const auto duringUpdate = server.reloaded("during-update");
        EXPECT_FALSE(duringUpdate.scriptRan);
        EXPECT_FALSE(duringUpdate.bannerShown);
        screenshot("during-update", "gnome-web-during-update");
        ASSERT_TRUE(reload.get());
    }
    product.publisher->waitUntilPublished();
    EXPECT_EQ(product.settings->writes(), writes + 1);
    const auto withUserRule = product.publishedRules();
    EXPECT_EQ(std::count_if(withUserRule.begin(), withUserRule.end(),
                            [](const auto& rule) { return rule["action"].value("selector", "") == ".user-hidden"; }),
              1);
    waitUntilCompiledByBrowser(*product.compiles, product.publishedUrl());
    browser.openTab(server.url("user-rule"));
    const auto afterUpdate = server.reloaded("user-rule");
    EXPECT_FALSE(afterUpdate.scriptRan);
    EXPECT_FALSE(afterUpdate.bannerShown);
    EXPECT_FALSE(afterUpdate.userHiddenShown);
    screenshot("user-rule", "gnome-web-user-rule");

    // GNOME Web closed with a page open, then seven filters switched one after another:
    // each switch supersedes the update before it, whose hold goes only once the next one
    // holds. The list GNOME Web compiled stays listed alone, so that a GNOME Web started
    // meanwhile loads its restored session's page, and another profile the page on its
    // command line, at once, filtered with it, before either has compiled the update's new
    // list, which goes beside it then.
    browser.openTab(server.url("restored"));
    server.reloaded("restored");
    waitUntilSessionNames(*BrowserFolders::root / "profile", server.url("restored"));
    browser.quit();
    started.reset();
    writes = product.settings->writes();
    const auto compiledBefore = product.publishedUrl();
    {
        std::shared_ptr<void> running;
        for (int i = 0; i < 7; ++i) {
            auto next = gnomeWebPublishingHold(product.publisher)();
            running = std::move(next);
            const std::string custom(bundleIdentifier(SafariBlockerType::custom));
            testing::writeFile(product.ruleFile(SafariBlockerType::custom),
                               convert({"##.user-hidden", "##.switched-" + std::to_string(i)}));
            ASSERT_EQ(product.host->reloadContentBlocker(custom), std::nullopt);
        }
    }
    product.publisher->waitUntilPublished();
    EXPECT_EQ(product.publishedUrl(), compiledBefore);
    const auto restoredLoads = server.loads("restored");
    const int waitsBeforeStart = product.compiles->waits();
    {
        // Held until both have loaded their pages, so that both start with the same list
        // however the machine schedules them.
        const auto bothStarting = gnomeWebPublishingHold(product.publisher)();
        started.emplace("", proxy);
        secondProfile.emplace(server.url("started-pending"), proxy, "second-profile");
        // Each page's reload is judged: GNOME Web may give a new tab's first page its lists late.
        const std::map<std::string, Seen> reloads{{"restored", server.load("restored", restoredLoads + 2)},
                                                  {"started-pending", server.load("started-pending", 2)}};
        for (const auto& [id, seen] : reloads) {
            EXPECT_FALSE(seen.scriptRan) << id;
            EXPECT_FALSE(seen.bannerShown) << id;
        }
        EXPECT_EQ(product.publishedUrl(), compiledBefore);
        screenshot("restored", "gnome-web-started-while-pending");
    }
    const auto switched = product.compiles->waitUntilWaiting(waitsBeforeStart + 1);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(product.settings->contentFilters(), product.listed({compiledBefore, switched.front()}));
    product.publisher->waitUntilPublished();
    EXPECT_EQ(product.publishedUrl(), switched.front());
    EXPECT_EQ(product.settings->writes(), writes + 1);
    waitUntilCompiledByBrowser(*product.compiles, product.publishedUrl());
    EXPECT_TRUE(browser.isRunning());
    EXPECT_TRUE(secondProfile->isRunning());
    secondProfile.reset();

    // A custom list takes the blockers over 150,000 rules while a tab reloads again and
    // again: no load shows an ad, as GNOME Web keeps the list it has until it compiled the
    // new one, and the cut keeps the user's blocking rule.
    const std::vector<std::string> userRules{"##.user-hidden", "||127.0.0.2^*/mine/user-blocked.js"};
    server.keepReloading("through-change");
    browser.openTab(server.url("through-change"));
    server.pass("through-change", 2);
    writes = product.settings->writes();
    {
        const auto update = gnomeWebPublishingHold(product.publisher)();
        product.writeRules(userRules);
        testing::writeFile(product.ruleFile(SafariBlockerType::custom), customBlockerOf(150000 - first.size() + 2000, userRules));
        ASSERT_TRUE(product.reloadAll().get());
    }
    product.publisher->waitUntilPublished();
    EXPECT_EQ(product.settings->writes(), writes + 1);
    EXPECT_GT(product.publisher->rulesLeftOut(), 0u);
    EXPECT_EQ(product.publishedRules().size(), 150000u);
    const auto loadsBeforeCompiled = static_cast<int>(server.passes("through-change").size());
    server.pass("through-change", loadsBeforeCompiled + 2);
    server.stopReloading("through-change");
    const auto loads = server.passes("through-change");
    // From the tab's first reload on: GNOME Web may give a new tab's first page its lists late.
    for (std::size_t i = 1; i < loads.size(); ++i) {
        EXPECT_FALSE(loads[i].scriptRan) << "load " << i + 1 << " of " << loads.size();
        EXPECT_FALSE(loads[i].bannerShown) << "load " << i + 1 << " of " << loads.size();
    }
    EXPECT_FALSE(loads.back().userBlockedRan);
    EXPECT_TRUE(browser.isRunning());

    // Switched on, then a blocker off while GNOME Web compiles that list.
    product.publisher->switchOn(false);
    product.publisher->waitUntilSwitched();
    product.publisher->switchOn(true);
    product.publisher->waitUntilSwitched();
    const std::string custom(bundleIdentifier(SafariBlockerType::custom));
    ASSERT_EQ(product.host->setEnabled(custom, false), std::nullopt);
    product.publisher->waitUntilPublished();
    waitUntilCompiledByBrowser(*product.compiles, product.publishedUrl());
    EXPECT_TRUE(browser.isRunning());
    EXPECT_EQ(product.publisher->rulesLeftOut(), 0u);
    const auto withoutCustom = product.publishedUrl();
    // GNOME Web held still in the middle of a compile, as a machine too busy to compile
    // holds it, after one update switched the general blocker off and the custom one back
    // on (a long list GNOME Web never had): the new list goes beside the compiled one, and
    // GNOME Web cannot finish it. Off takes effect even so, GNOME Web's own switch first;
    // what comes after (on, the general blocker back, protection off) waits until GNOME
    // Web is no longer in the middle of that compile, and makes one change then.
    const auto gnomeWebs = platform::runningGnomeWebs(browserAdblockFolder());
    ASSERT_EQ(gnomeWebs.size(), 3u) << "GNOME Web and its namesakes";
    const int opens = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, product.folder.c_str(), IN_OPEN), 0);
    const std::string general(bundleIdentifier(SafariBlockerType::general));
    const int waits = product.compiles->waits();
    {
        const auto update = gnomeWebPublishingHold(product.publisher)();
        ASSERT_EQ(product.host->setEnabled(general, false), std::nullopt);
        ASSERT_EQ(product.host->setEnabled(custom, true), std::nullopt);
    }
    const auto held = product.compiles->waitUntilWaiting(waits + 1);
    ASSERT_EQ(held.size(), 1u);
    waitUntilOpened(opens, held.front());
    ::close(opens);
    for (const pid_t pid : gnomeWebs) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto heldList = product.listed({withoutCustom, held.front()});
    EXPECT_EQ(product.settings->contentFilters(), heldList);
    // Off is answered at once and GNOME Web's own switch takes it; its list stays as it is
    // while it is held in the compile.
    const auto offAsked = std::chrono::steady_clock::now();
    product.publisher->switchOn(false);
    product.publisher->waitUntilSwitched();
    std::cout << "[ FIGURE ] switched off while GNOME Web is held: answered in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - offAsked).count() << " s" << std::endl;
    EXPECT_FALSE(product.publisher->isSwitchedOn());
    EXPECT_FALSE(product.settings->adblockEnabled());
    EXPECT_EQ(product.compiles->waitUntilWaiting(waits + 2), std::vector<std::string>{held.front()});
    EXPECT_EQ(product.settings->contentFilters(), heldList);
    product.publisher->switchOn(true);
    EXPECT_EQ(product.compiles->waitUntilWaiting(waits + 3), std::vector<std::string>{held.front()});
    ASSERT_EQ(product.host->setEnabled(general, true), std::nullopt);
    // Protection off: every blocker serves the placeholder, reloaded in one batch.
    writes = product.settings->writes();
    const int adblockWrites = product.settings->adblockWrites();
    product.protection = false;
    ASSERT_TRUE(product.reloadAll().get());
    product.publisher->waitUntilPublished();
    EXPECT_EQ(product.settings->contentFilters(), heldList);
    // GNOME Web puts the list in force once its compile ends, its ad blocking off or not:
    // switched on and off again then, it drops it.
    for (const pid_t pid : gnomeWebs) ASSERT_EQ(::kill(pid, SIGCONT), 0);
    // The pause's own off is a write too when "on" again had switched it on meanwhile.
    product.settings->waitUntilAdblockWrites(adblockWrites + 2, false);
    EXPECT_EQ(product.settings->writes(), writes);
    EXPECT_FALSE(product.settings->adblockEnabled());
    EXPECT_TRUE(browser.isRunning());
    browser.openTab(server.url("protection-off-again"));
    const auto unfiltered = server.reloaded("protection-off-again");
    EXPECT_TRUE(unfiltered.scriptRan);
    EXPECT_TRUE(unfiltered.bannerShown);
    EXPECT_TRUE(unfiltered.userHiddenShown);
    screenshot("protection-off-again", "gnome-web-protection-off");
    EXPECT_TRUE(browser.isRunning());

    // Protection back on while GNOME Web is closed; GNOME Web compiles that list as it
    // starts, and is switched off as soon as its window shows: at once, and GNOME Web
    // outlives the compile it was in.
    started.reset();
    product.protection = true;
    ASSERT_TRUE(product.reloadAll().get());
    product.publisher->waitUntilPublished();
    const auto compiledAtStart = product.publishedUrl();
    started.emplace(server.url("restarted"), proxy);
    ASSERT_FALSE(tessiva::testing::waitForVisibleWindow("--class epiphany").empty());
    product.publisher->switchOn(false);
    product.publisher->waitUntilSwitched();
    EXPECT_FALSE(product.settings->adblockEnabled());
    EXPECT_EQ(product.compiles->waitUntilNotCompiling({compiledAtStart}, {}, {}),
              platform::GnomeWebCompiles::Outcome::compiled);
    product.publisher->waitUntilPublished();
    EXPECT_EQ(product.settings->contentFilters(), product.defaults());
    EXPECT_TRUE(started->isRunning());
    EXPECT_TRUE(product.settings->faults().empty()) << ::testing::PrintToString(product.settings->faults());
}


// Mixes of what a user does, drawn at random from a seed, each step checked in a tab of
// real GNOME Web that reloads all along: the product's switch (also off and on at once),
// protection, GNOME Web's own ad blocking by hand, a list of the user's own added or
// taken out, and the user's rules changed. After each step the tab ends filtered exactly
// as the user chose, with the rules last saved, and stays so. The lists are small, so
// that GNOME Web compiles each at once and many steps fit.
TEST(GnomeWebEndToEndTest, EveryMixOfSwitchesAndChangesEndsAsTheUserChose) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const char* seedText = std::getenv("TESSIVA_MIX_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261218u;
    const int steps = std::getenv("TESSIVA_MIX_STEPS") ? std::atoi(std::getenv("TESSIVA_MIX_STEPS")) : 40;
    std::cout << "[ SEED ] " << seed << " (TESSIVA_MIX_SEED), " << steps << " steps" << std::endl;
    PageServer server;
    keepTheBrowserOnLoopback(kPageAddress, server.port());
    Product product({"/banners/ads.", "##.banner-ad"});
    product.writeRules({});
    ASSERT_TRUE(product.reloadAll().get());
    product.publisher->switchOn(true);
    product.publisher->waitUntilPublished();
    const std::string proxy = std::string("http://") + kPageAddress + ":" + std::to_string(server.port());
    Browser browser(server.url("start"), proxy);
    waitUntilCompiledByBrowser(*product.compiles, product.publishedUrl());
    testing::writeFile(*BrowserFolders::root / "users-own.json", convert({"||users-own.example^"}));
    const std::string usersOwn = "file://" + (*BrowserFolders::root / "users-own.json").string();

    struct RuleSet {
        const char* name;
        std::vector<std::string> userRules;
        bool hidesMine = false;
        bool blocksMine = false;
    };
    const std::vector<RuleSet> ruleSets{{"no user rule", {}},
                                        {"a user rule that hides", {"##.user-hidden"}, true, false},
                                        {"a user rule that blocks", {"||127.0.0.2^*/mine/user-blocked.js"}, false, true}};
    // What the user chose.
    bool switchedOn = true;
    bool protection = true;
    bool adblockByHand = true;  // GNOME Web's own ad blocking, as the user left it
    bool ownList = false;
    std::size_t rules = 0;
    const auto matches = [&](const Seen& seen) {
        if (!(switchedOn && protection && adblockByHand))
            return seen.scriptRan && seen.bannerShown && seen.userHiddenShown && seen.userBlockedRan;
        return !seen.scriptRan && !seen.bannerShown && seen.userHiddenShown == !ruleSets[rules].hidesMine &&
               seen.userBlockedRan == !ruleSets[rules].blocksMine;
    };

    server.keepReloading("mix");
    browser.openTab(server.url("mix"));
    int load = 1;
    std::mt19937 draw(seed);
    std::string done;
    for (int step = 1; step <= steps; ++step) {
        enum Kind { toggleSwitch, offAndOnAtOnce, toggleProtection, adblockByHandOff, adblockByHandOn, toggleOwnList, changeRules };
        std::vector<Kind> kinds{toggleSwitch, toggleProtection, toggleOwnList, changeRules};
        if (switchedOn) kinds.push_back(offAndOnAtOnce);
        // A switch by hand only where GNOME Web's own switch shows it.
        if (product.settings->adblockEnabled()) kinds.push_back(adblockByHandOff);
        else kinds.push_back(adblockByHandOn);
        const Kind kind = kinds[std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(draw)];
        std::string what;
        switch (kind) {
            case toggleSwitch:
                switchedOn = !switchedOn;
                if (switchedOn) adblockByHand = true;
                what = switchedOn ? "the switch on" : "the switch off";
                product.publisher->switchOn(switchedOn);
                break;
            case offAndOnAtOnce:
                adblockByHand = true;
                what = "the switch off and on at once";
                product.publisher->switchOn(false);
                product.publisher->switchOn(true);
                break;
            case toggleProtection:
                protection = !protection;
                what = protection ? "protection on" : "protection off";
                product.protection = protection;
                ASSERT_TRUE(product.reloadAll().get());
                break;
            case adblockByHandOff:
            case adblockByHandOn:
                adblockByHand = kind == adblockByHandOn;
                what = adblockByHand ? "GNOME Web's ad blocking on by hand" : "GNOME Web's ad blocking off by hand";
                byHand(adblockByHand);
                platform::testing::waitUntilTold(*product.publisher, [&] {
                    return product.settings->adblockEnabled() == adblockByHand;
                });
                break;
            case toggleOwnList: {
                ownList = !ownList;
                what = ownList ? "a list of the user's own added" : "the user's own list taken out";
                auto urls = product.settings->contentFilters();
                if (ownList) urls.insert(urls.begin() + static_cast<long>(product.defaults().size()), usersOwn);
                else std::erase(urls, usersOwn);
                ASSERT_EQ(product.settings->setContentFilters(urls), std::nullopt);
                break;
            }
            case changeRules:
                rules = (rules + 1 + std::uniform_int_distribution<std::size_t>(0, 1)(draw)) % ruleSets.size();
                what = std::string("the user's rules changed to ") + ruleSets[rules].name;
                product.writeRules(ruleSets[rules].userRules);
                ASSERT_TRUE(product.reloadAll().get());
                break;
        }
        product.publisher->waitUntilPublished();
        done += "\n  " + std::to_string(step) + ". " + what;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", after:" + done);
        // The tab ends as chosen, four loads in a row, within a few hundred loads (GNOME Web
        // compiles these lists in moments; a switch by hand is heard, and answered, after
        // it took effect).
        const int from = load;
        int inARow = 0;
        for (; inARow < 4 && load - from < 400; ++load) inARow = matches(server.pass("mix", load)) ? inARow + 1 : 0;
        ASSERT_EQ(inARow, 4) << "load " << load - 1 << ": " << describe(server.pass("mix", load - 1));
        std::cout << "[ STEP ] " << step << ". " << what << ": as chosen from load " << load - 4 - from + 1 << std::endl;
    }
    server.stopReloading("mix");
    EXPECT_TRUE(browser.isRunning());
    EXPECT_TRUE(product.settings->faults().empty()) << ::testing::PrintToString(product.settings->faults());
}
}  // namespace
}  // namespace tessiva::app
