#include "platform/contentblocker/gnomeweb/GnomeWebCompiledCopies.h"

#include <glib.h>
#include <unistd.h>

#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

constexpr const char* kLog = "GNOME Web: ";
constexpr const char* kRecordExtension = ".filterinfo";

// `from` at `to` as a whole: a hard link where both are on one file system, else a copy,
// renamed into place so that GNOME Web never reads a part.
std::error_code placeWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto partial = to.parent_path() / ("." + to.filename().string() + ".tessiva-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    std::filesystem::create_hard_link(from, partial, ec);
    if (ec) {
        ec.clear();
        std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, ec);
    }
    if (!ec) std::filesystem::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    }
    return ec;
}

}  // namespace

std::string gnomeWebFilterDigest(const std::string& url) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1);
    std::string name(digest);
    g_free(digest);
    return name;
}

std::filesystem::path gnomeWebStoreOf(const std::filesystem::path& adblockFolder, const std::string& url) {
    return adblockFolder / "compiled" / ("ContentRuleList-" + gnomeWebFilterDigest(url));
}

std::filesystem::path gnomeWebRecordOf(const std::filesystem::path& adblockFolder, const std::string& url) {
    return adblockFolder / (gnomeWebFilterDigest(url) + kRecordExtension);
}

bool keepGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url,
                              const std::filesystem::path& keptFolder) {
    const auto store = gnomeWebStoreOf(adblockFolder, url);
    const auto record = gnomeWebRecordOf(adblockFolder, url);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(store, ec) || !std::filesystem::is_regular_file(record, ec)) return false;
    const auto digest = gnomeWebFilterDigest(url);
    ec = ensurePrivateDirectory(keptFolder);
    if (!ec) ec = placeWhole(store, keptFolder / digest);
    if (!ec) ec = placeWhole(record, keptFolder / (digest + kRecordExtension));
    if (ec) {
        LogError(std::string(kLog) + "cannot keep its compiled copy of " + url + ": " + ec.message());
        return false;
    }
    return true;
}

bool putBackGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url,
                                 const std::filesystem::path& keptFolder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(keptFolder, ec)) return false;
    const auto digest = gnomeWebFilterDigest(url);
    const auto keptStore = keptFolder / digest;
    const auto keptRecord = keptFolder / (digest + kRecordExtension);
    const auto store = gnomeWebStoreOf(adblockFolder, url);
    const auto record = gnomeWebRecordOf(adblockFolder, url);
    bool putBack = false;
    const bool kept = std::filesystem::is_regular_file(keptStore, ec) && std::filesystem::is_regular_file(keptRecord, ec);
    const bool hasOwn = std::filesystem::is_regular_file(store, ec) && std::filesystem::is_regular_file(record, ec);
    // Only into the folders GNOME Web made: a cache it cleared is its own choice.
    if (kept && !hasOwn && std::filesystem::is_directory(store.parent_path(), ec)) {
        ec = placeWhole(keptStore, store);
        if (!ec) ec = placeWhole(keptRecord, record);
        if (ec) LogError(std::string(kLog) + "cannot put back its compiled copy of " + url + ": " + ec.message());
        else LogInfo(std::string(kLog) + "put back its compiled copy of " + url + ", which it deleted when the entry left");
        putBack = !ec;
    }
    std::filesystem::remove_all(keptFolder, ec);
    if (ec) LogError(std::string(kLog) + "cannot remove " + keptFolder.string() + ": " + ec.message());
    return putBack;
}

}  // namespace tessiva::platform
