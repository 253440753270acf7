// The files the publisher gives GNOME Web, and its mark, in the folder only they live in.
#include <glib.h>

#include <set>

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
    if (!paused) std::filesystem::remove(mark, ec);
    else if (!(ec = ensurePrivateDirectory(options_.folder)) && !std::filesystem::exists(mark, ec))
        ec = writeFileAtomically(mark, "");
    if (ec) LogError(std::string(kLog) + "cannot " + (paused ? "write " : "remove ") + mark.string() + ": " + ec.message());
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
    // The published file too, with its time: it goes from the folder once unlisted.
    const auto file = kept / published->filename();
    std::filesystem::create_hard_link(*published, file, ec);
    if (ec) {
        ec.clear();
        std::filesystem::copy_file(*published, file, ec);
        if (!ec) std::filesystem::last_write_time(file, std::filesystem::last_write_time(*published, ec), ec);
    }
    if (ec) {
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
    const auto published = *pathOfUrl(*url);
    const auto kept = keptCopiesFolder() / published.filename();
    std::error_code ec;
    if (!std::filesystem::exists(published, ec)) std::filesystem::rename(kept, published, ec);
    if (ec) {
        LogError(std::string(kLog) + "cannot put back " + published.string() + ": " + ec.message());
        return std::nullopt;
    }
    // Every kept copy leaves the folder then.
    options_.compiles->putBackCompiledCopy(*url, keptCopiesFolder());
    return url;
}

void GnomeWebPublisher::removeUnfinishedWrites() const {
    // A write cut short (the program killed) leaves its hidden temporary file behind.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(".rules-", 0) != 0 || name.find(".json.tmp-") == std::string::npos) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError))
            LogInfo(std::string(kLog) + "removed " + entry.path().string() + ", a list whose writing was cut short");
        else if (removeError)
            LogError(std::string(kLog) + "cannot remove " + entry.path().string() + ": " + removeError.message());
    }
}

void GnomeWebPublisher::removeFilesNotNamedBy(const std::vector<std::string>& urls) const {
    std::set<std::filesystem::path> named;
    if (auto path = heldBack_.empty() ? std::nullopt : pathOfUrl(heldBack_)) named.insert(path->lexically_normal());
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
