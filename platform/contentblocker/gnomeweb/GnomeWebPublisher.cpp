#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "platform/contentblocker/FileText.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/contentblocker/gnomeweb/JoinedRules.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

constexpr const char* kLog = "GNOME Web: ";

std::string fileUrl(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string url = uri ? uri : "";
    g_free(uri);
    return url;
}

std::optional<std::filesystem::path> pathOfUrl(const std::string& url) {
    gchar* name = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!name) return std::nullopt;
    std::filesystem::path path(name);
    g_free(name);
    return path;
}

}  // namespace

GnomeWebPublisher::GnomeWebPublisher(std::shared_ptr<const ContentBlockerHost> host,
                                     std::shared_ptr<GnomeWebSettings> settings, Options options)
    : host_(std::move(host)), settings_(std::move(settings)), options_(std::move(options)) {
    options_.folder = options_.folder.lexically_normal();
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

GnomeWebPublisher::~GnomeWebPublisher() {
    worker_.request_stop();
    changed_.notify_all();
}

bool GnomeWebPublisher::isOurs(const std::string& url) const {
    const auto path = pathOfUrl(url);
    return path && path->lexically_normal().parent_path() == options_.folder;
}

bool GnomeWebPublisher::isSwitchedOn() const {
    if (!settings_->isInstalled()) return false;
    {
        std::lock_guard guard(mutex_);
        if (wantedOn_) return *wantedOn_;
    }
    const auto urls = settings_->contentFilters();
    return std::any_of(urls.begin(), urls.end(), [this](const std::string& url) { return isOurs(url); });
}

void GnomeWebPublisher::switchOn(bool on) {
    {
        std::lock_guard guard(mutex_);
        wantedOn_ = on;
        ++requested_;
    }
    changed_.notify_all();
}

void GnomeWebPublisher::requestPublish() {
    {
        std::lock_guard guard(mutex_);
        ++requested_;
    }
    changed_.notify_all();
}

void GnomeWebPublisher::waitUntilPublished() {
    std::unique_lock lock(mutex_);
    const auto target = requested_;
    changed_.wait(lock, [&] { return done_ >= target; });
}

void GnomeWebPublisher::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, stop, [&] { return requested_ > done_; });
        if (stop.stop_requested()) return;
        // Requests that come in while publishing are served by the next round.
        const auto serving = requested_;
        const auto wanted = wantedOn_;
        lock.unlock();
        publish(wanted ? *wanted : isSwitchedOn());
        lock.lock();
        done_ = serving;
        changed_.notify_all();
    }
}

std::filesystem::path GnomeWebPublisher::fileFor(const std::string& rules) const {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                                rules.size());
    auto path = options_.folder / ("rules-" + std::string(digest) + ".json");
    g_free(digest);
    return path;
}

std::string GnomeWebPublisher::joinedRules() const {
    JoinedRules joined;
    std::set<std::filesystem::path> taken;
    for (const auto& identifier : options_.blockerOrder) {
        const auto state = host_->getState(identifier);
        if (!state.state || !state.state->isEnabled) continue;
        const auto served = host_->servedRuleFile(identifier);
        // While protection is off every blocker serves the same placeholder: once is enough.
        if (!served || !taken.insert(*served).second) continue;
        // One rule WebKit refuses makes GNOME Web refuse the whole file.
        if (!host_->isCompiledFromRuleFile(identifier)) {
            LogInfo(std::string(kLog) + "leaving out " + identifier + ": its rules are not compiled");
            continue;
        }
        const auto rules = readWholeFileText(*served);
        if (!rules || !joined.append(*rules)) {
            LogError(std::string(kLog) + "leaving out " + identifier + ": " + served->string() +
                     " cannot be read as a list of rules");
        }
    }
    if (const auto leftOut = joined.cutTo(options_.ruleLimit); leftOut > 0) {
        LogInfo(std::string(kLog) + std::to_string(leftOut) + " rules left out of the published list, which holds " +
                std::to_string(options_.ruleLimit));
    }
    return joined.size() == 0 ? options_.emptyRules : joined.json();
}

void GnomeWebPublisher::publish(bool on) {
    if (!settings_->isInstalled()) {
        if (on) LogError(std::string(kLog) + "not installed; nothing is published");
        return;
    }
    const auto current = settings_->contentFilters();
    std::vector<std::string> urls;
    for (const auto& url : current)
        if (!isOurs(url)) urls.push_back(url);
    if (on) {
        const auto rules = joinedRules();
        const auto file = fileFor(rules);
        std::error_code ec;
        if (auto failed = ensurePrivateDirectory(options_.folder)) ec = failed;
        // The name holds the digest: a file already there holds these very rules.
        if (!ec && !std::filesystem::exists(file)) ec = writeFileAtomically(file, rules);
        if (ec) {
            LogError(std::string(kLog) + "cannot write " + file.string() + ": " + ec.message() +
                     "; GNOME Web keeps its present list");
            return;
        }
        urls.push_back(fileUrl(file));
        if (!settings_->adblockEnabled()) {
            if (auto failed = settings_->setAdblockEnabled(true)) LogError(std::string(kLog) + *failed);
            else LogInfo(std::string(kLog) + "switched its ad blocking on");
        }
    }
    if (urls != current) {
        if (auto failed = settings_->setContentFilters(urls)) {
            LogError(std::string(kLog) + *failed);
        } else {
            LogInfo(std::string(kLog) + (on ? "now filters with " + urls.back() : "no longer filters with the blockers"));
        }
    }
    removeFilesNotNamedBy(settings_->contentFilters());
}

void GnomeWebPublisher::removeFilesNotNamedBy(const std::vector<std::string>& urls) const {
    std::set<std::filesystem::path> named;
    for (const auto& url : urls)
        if (auto path = pathOfUrl(url)) named.insert(path->lexically_normal());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
        const auto path = entry.path().lexically_normal();
        if (path.extension() != ".json" || named.count(path)) continue;
        std::error_code removeError;
        std::filesystem::remove(path, removeError);
        if (removeError) LogError(std::string(kLog) + "cannot remove " + path.string() + ": " + removeError.message());
    }
}

}  // namespace tessiva::platform
