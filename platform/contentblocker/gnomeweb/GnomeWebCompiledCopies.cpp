/*
 * Derives from a list's URL the names of the two cache files GNOME Web keeps for it, and moves
 * that pair between the cache and a folder of kept copies. Keeping and putting back both go
 * through placeFileWhole(), which builds a hidden file beside the target and renames it into
 * place. The pair counts as a copy only when store and record are both regular files. No state is
 * held between calls: what is on disk decides each time, and the leftovers of a placement cut
 * short are recognised by their name alone.
 */
#include "platform/contentblocker/gnomeweb/GnomeWebCompiledCopies.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

constexpr const char* kLog = "GNOME Web: ";
constexpr const char* kRecordExtension = ".filterinfo";

// Written by placeFileWhole() and searched for by removeUnfinishedPlacements(): if it changes,
// leftovers under the former mark are no longer found.
constexpr const char* kPartialMark = ".tessiva-";

// Signal 0 delivers nothing and only checks the pid; EPERM means the process exists but may not be
// signalled by this one.
bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string gnomeWebFilterDigest(const std::string& url) {
    // Length -1 has GLib read up to the terminating NUL. The result is 64 hex digits taken from
    // the URL, not from the list's content, so a list that changes at the same URL keeps its file
    // names.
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
    // In the kept folder the store is named by the bare digest, without the cache's
    // "ContentRuleList-" prefix; putBackGnomeWebCompiledCopy() looks for it under that name.
    if (!ec) ec = placeFileWhole(store, keptFolder / digest);
    if (!ec) ec = placeFileWhole(record, keptFolder / (digest + kRecordExtension));
    if (ec) {
        LogError(std::string(kLog) + "cannot keep its compiled copy of " + url + ": " + ec.message());
        return false;
    }
    return true;
}

std::error_code placeFileWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    // For `to` named "abc" and pid 42 this is ".abc.tessiva-42". It lies in the target's own
    // folder because a rename cannot cross file systems.
    const auto partial = to.parent_path() / ("." + to.filename().string() + kPartialMark + std::to_string(::getpid()));
    std::error_code ec;
    // A hard link cannot be created over an existing name, so a leftover with this same pid has to
    // go first.
    std::filesystem::remove(partial, ec);
    std::filesystem::create_hard_link(from, partial, ec);
    if (ec) {
        ec.clear();
        std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, ec);
        // A hard link shares the source's time, a copy gets a new one, so it is carried over.
        if (!ec) std::filesystem::last_write_time(partial, std::filesystem::last_write_time(from, ec), ec);
    }
    if (!ec) std::filesystem::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    }
    return ec;
}

void removeUnfinishedPlacements(const std::filesystem::path& folder) {
    std::error_code ec;
    // A folder that is missing or cannot be opened yields an empty iteration.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        // The last mark counts, as the file's own name could hold one too: in ".abc.tessiva-42" it
        // is found at 4, and the pid text "42" starts at 13.
        const auto mark = name.rfind(kPartialMark);
        if (name.empty() || name[0] != '.' || mark == std::string::npos) continue;
        const auto pidText = name.substr(mark + std::string(kPartialMark).size());
        // Nine digits at most keep the number within a 32-bit pid_t and std::stol from throwing.
        if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that runs may be placing it now.
        if (isAlive(static_cast<pid_t>(std::stol(pidText)))) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError))
            LogInfo(std::string(kLog) + "removed " + entry.path().string() + ", a copy whose placing was cut short");
        else if (removeError)
            LogError(std::string(kLog) + "cannot remove " + entry.path().string() + ": " + removeError.message());
    }
}

bool removeGnomeWebCompiledCopy(const std::filesystem::path& adblockFolder, const std::string& url) {
    std::error_code ec;
    for (const auto& file : {gnomeWebRecordOf(adblockFolder, url), gnomeWebStoreOf(adblockFolder, url)}) {
        // Removing a file that is not there is no error, so an absent copy gives true. If the
        // record cannot be removed, the store is left alone.
        std::filesystem::remove(file, ec);
        if (ec) {
            LogError(std::string(kLog) + "cannot remove " + file.string() + ": " + ec.message());
            return false;
        }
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
    // A store or record alone counts as no copy on either side: half a kept pair is not put back,
    // and half a pair in the cache does not prevent it.
    const bool kept = std::filesystem::is_regular_file(keptStore, ec) && std::filesystem::is_regular_file(keptRecord, ec);
    const bool hasOwn = std::filesystem::is_regular_file(store, ec) && std::filesystem::is_regular_file(record, ec);
    // Only into the folders GNOME Web made: a cache it cleared is its own choice.
    if (kept && !hasOwn && std::filesystem::is_directory(store.parent_path(), ec)) {
        ec = placeFileWhole(keptStore, store);
        if (!ec) ec = placeFileWhole(keptRecord, record);
        if (ec) LogError(std::string(kLog) + "cannot put back its compiled copy of " + url + ": " + ec.message());
        else LogInfo(std::string(kLog) + "put back its compiled copy of " + url + ", which it deleted when the entry left");
        putBack = !ec;
    }
    return putBack;
}

}  // namespace tessiva::platform
