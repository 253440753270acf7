// The files the publisher gives GNOME Web, and its mark, in the folder only they live in.
#include <glib.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/contentblocker/FileText.h"
#include "platform/contentblocker/gnomeweb/GnomeWebCompiledCopies.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {

std::string GnomeWebPublisher::fileUrl(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string url = uri ? uri : "";
    g_free(uri);
    return url;
}

bool GnomeWebPublisher::holdsPublishedFile() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec))
        if (entry.path().extension() == ".json") return true;
    return false;
}

std::filesystem::path GnomeWebPublisher::fileFor(const std::string& rules) const {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                                rules.size());
    auto path = options_.folder / ("rules-" + std::string(digest) + ".json");
    g_free(digest);
    return path;
}

std::optional<std::string> GnomeWebPublisher::writeList(const std::string& rules) {
    const auto file = fileFor(rules);
    std::error_code ec;
    if (auto failed = ensurePrivateDirectory(options_.folder)) ec = failed;
    // The name holds the digest: a file already there holds these very rules.
    if (!ec && !std::filesystem::exists(file)) ec = writeFileAtomically(file, rules);
    if (ec) {
        LogError(std::string(kLog) + "cannot write " + file.string() + ": " + ec.message() +
                 "; GNOME Web keeps its present list");
        return std::nullopt;
    }
    return fileUrl(file);
}

void GnomeWebPublisher::notePaused(bool paused) {
    pausedByUs_ = paused;
    const auto mark = options_.folder / kPausedMark;
    std::error_code ec;
    if (!paused) {
        std::filesystem::remove(mark, ec);
    } else if (!(ec = ensurePrivateDirectory(options_.folder))) {
        std::string given;
        for (const auto& url : ourEntries()) given += url + '\n';
        if (readWholeFileText(mark) != given) ec = writeFileAtomically(mark, given);
    }
    if (ec) LogError(std::string(kLog) + "cannot " + (paused ? "write " : "remove ") + mark.string() + ": " + ec.message());
}

std::vector<std::string> GnomeWebPublisher::pausedWith() const {
    std::vector<std::string> given;
    std::error_code ec;
    const auto mark = options_.folder / kPausedMark;
    if (!std::filesystem::is_regular_file(mark, ec)) return given;
    std::istringstream lines(readWholeFileText(mark).value_or(std::string()));
    // Only entries of ours count: the mark is a file anyone could have written into.
    for (std::string url; std::getline(lines, url);)
        if (isOurs(url)) given.push_back(url);
    return given;
}

void GnomeWebPublisher::keepCompiledCopy(const std::vector<std::string>& leaving) {
    if (!options_.compiles) return;
    // The newest that GNOME Web has compiled: a list listed beside it may not be yet.
    std::optional<std::string> newest;
    for (const auto& url : leaving)
        if (blocks(url) && options_.compiles->hasCompiledCopy(url)) newest = url;
    const auto published = newest ? pathOfUrl(*newest) : std::nullopt;
    if (!published) return;
    const auto kept = keptCopiesFolder();
    std::error_code ec;
    std::filesystem::remove_all(kept, ec);
    if ((ec = ensurePrivateDirectory(kept))) {
        LogError(std::string(kLog) + "cannot make " + kept.string() + ": " + ec.message());
        return;
    }
    if (!options_.compiles->keepCompiledCopy(*newest, kept)) {
        std::filesystem::remove_all(kept, ec);
        return;
    }
    reached("compiled copy kept");
    // The published file too, with its time (it goes from the folder once unlisted), last:
    // a kept copy without it is one whose keeping was cut short.
    if ((ec = placeFileWhole(*published, kept / published->filename()))) {
        LogError(std::string(kLog) + "cannot keep " + published->string() + ": " + ec.message());
        std::filesystem::remove_all(kept, ec);
    }
}

std::optional<std::string> GnomeWebPublisher::keptEntry() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(keptCopiesFolder(), ec)) {
        if (entry.path().extension() == ".json") return fileUrl(options_.folder / entry.path().filename());
    }
    return std::nullopt;
}

std::optional<std::string> GnomeWebPublisher::putBackKept() {
    const auto url = keptEntry();
    if (!url || !options_.compiles) return std::nullopt;
    // GNOME Web's copy first, then the published file: each step leaves the kept copy whole,
    // so a stop at any of them is put back again at the next start.
    options_.compiles->putBackCompiledCopy(*url, keptCopiesFolder());
    reached("compiled copy put back");
    const auto published = *pathOfUrl(*url);
    std::error_code ec;
    if (!std::filesystem::exists(published, ec)) ec = placeFileWhole(keptCopiesFolder() / published.filename(), published);
    if (ec) {
        LogError(std::string(kLog) + "cannot put back " + published.string() + ": " + ec.message());
        return std::nullopt;
    }
    reached("published file put back");
    return url;
}

void GnomeWebPublisher::discardKept() const {
    std::error_code ec;
    std::filesystem::remove_all(keptCopiesFolder(), ec);
    if (ec) LogError(std::string(kLog) + "cannot remove " + keptCopiesFolder().string() + ": " + ec.message());
}

void GnomeWebPublisher::tidyAfterStop() const {
    removeUnfinishedWrites();
    removeUnfinishedPlacements(options_.folder);
    removeUnfinishedPlacements(keptCopiesFolder());
    if (options_.compiles) options_.compiles->removeUnfinishedCopies();
    std::error_code ec;
    if (!std::filesystem::exists(keptCopiesFolder(), ec)) return;
    // Kept without its published file: the keeping was cut short, GNOME Web still has its
    // own. Kept and listed with GNOME Web's copy in place: the putting back was.
    const auto kept = keptEntry();
    const auto listed = ourEntries();
    if (!kept || (std::find(listed.begin(), listed.end(), *kept) != listed.end() && options_.compiles &&
                  options_.compiles->hasCompiledCopy(*kept)))
        discardKept();
}

void GnomeWebPublisher::resumeFromDisk() {
    gnomeweb::StartFacts found;
    found.installed = settings_->isInstalled();
    if (!found.installed) return;
    std::error_code ec;
    found.oursListed = !ourEntries().empty();
    found.publishedFile = holdsPublishedFile();
    found.pendingSwitch = pendingSwitch();
    found.adblockOn = settings_->adblockEnabled();
    found.pausedMark = std::filesystem::exists(options_.folder / kPausedMark, ec);
    if (gnomeweb::needsBlockersPause(found)) found.blockersPause = blockersPauseNow();
    const auto start = gnomeweb::startFrom(found);
    queue_->wantedOn = start.wantedOn;
    if (start.servePending) {
        queue_->switchesRequested = queue_->requested = 1;
        LogInfo(std::string(kLog) + "serves the switch " + (*start.wantedOn ? "on" : "off") + " a stop cut short");
    }
    if (start.pausedByUs != found.pausedMark) notePaused(start.pausedByUs);
    else pausedByUs_ = start.pausedByUs;
}

void GnomeWebPublisher::removeUnfinishedWrites() const {
    // A write cut short (the program killed) leaves its hidden temporary file behind.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(".", 0) != 0 || name.find(".tmp-") == std::string::npos) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError))
            LogInfo(std::string(kLog) + "removed " + entry.path().string() + ", a file whose writing was cut short");
        else if (removeError)
            LogError(std::string(kLog) + "cannot remove " + entry.path().string() + ": " + removeError.message());
    }
}

void GnomeWebPublisher::removeFilesNotNamedBy(const std::vector<std::string>& urls, const std::string& heldBack) const {
    const auto kept = keptEntry().value_or(std::string());
    std::set<std::filesystem::path> named;
    if (auto path = heldBack.empty() ? std::nullopt : pathOfUrl(heldBack)) named.insert(path->lexically_normal());
    for (const auto& url : urls)
        if (auto path = pathOfUrl(url)) named.insert(path->lexically_normal());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
        const auto path = entry.path().lexically_normal();
        if (path.extension() != ".json" || named.count(path)) continue;
        std::error_code removeError;
        std::filesystem::remove(path, removeError);
        if (removeError) LogError(std::string(kLog) + "cannot remove " + path.string() + ": " + removeError.message());
        // GNOME Web's copy of a list no entry names (one put back before a stop) would stay
        // in its cache for good. A running GNOME Web deletes it itself when it sets its lists
        // up again (removing it under it only races that); the kept one is to filter with again.
        const auto url = fileUrl(path);
        if (options_.compiles && url != kept && !options_.compiles->isBrowserRunning())
            options_.compiles->removeCompiledCopy(url);
    }
}

}  // namespace tessiva::platform

namespace tessiva::platform {

void GnomeWebPublisher::notePendingSwitch(std::optional<bool> on) const {
    const auto file = options_.folder / kPendingSwitch;
    std::error_code ec;
    if (!on) {
        if (!std::filesystem::exists(file, ec)) return;
        std::filesystem::remove(file, ec);
    }
    else if (!(ec = ensurePrivateDirectory(options_.folder))) {
        // Whole by rename, without a flush: it is to outlive the program, not the machine,
        // and a switch is answered at once.
        const auto partial = options_.folder / ("." + std::string(kPendingSwitch) + ".tmp-" + std::to_string(::getpid()));
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << (*on ? "on" : "off");
            if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
        }
        if (!ec) std::filesystem::rename(partial, file, ec);
        std::error_code ignored;
        if (ec) std::filesystem::remove(partial, ignored);
    }
    if (ec) LogError(std::string(kLog) + "cannot " + (on ? "write " : "remove ") + file.string() + ": " + ec.message());
}

std::optional<bool> GnomeWebPublisher::pendingSwitch() const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options_.folder / kPendingSwitch, ec)) return std::nullopt;
    const auto text = readWholeFileText(options_.folder / kPendingSwitch);
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

}  // namespace tessiva::platform
