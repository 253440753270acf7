/*
 * Serves reads from a cached immutable dictionary and carries out writes as a locked change of the
 * file. snapshot takes mutex_ alone; update, replace and erase take mutex_ first and the file lock
 * second, and on success leave the cache matching what they wrote. The mutex is not recursive, so
 * code run inside withLock uses load and store, and a change callback must not call back into the
 * same object.
 */
#include "platform/preferences/PreferenceDomainFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace fs = std::filesystem;

PreferenceDomainFile::PreferenceDomainFile(fs::path file)
    : file_(std::move(file)), cache_(std::make_shared<const PreferenceDictionary>()) {}

PreferenceDomainFile::Identity PreferenceDomainFile::currentIdentity() const {
    struct stat st {};
    Identity id;
    // A failed stat gives the default identity with exists false. Two of these compare equal, so
    // the empty result for a missing file is cached as well.
    if (::stat(file_.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

// A missing file gives an empty dictionary with corrupt false. A file that exists but has no
// content is not valid JSON, so it comes out as corrupt.
PreferenceDictionary PreferenceDomainFile::load(bool& corrupt) const {
    corrupt = false;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return decodePreferences(text.str());
    } catch (const std::exception& e) {
        corrupt = true;
        LogError(fmt::format("Unreadable preferences file {}: {}", file_.string(), e.what()));
        return {};
    }
}

std::shared_ptr<const PreferenceDictionary> PreferenceDomainFile::snapshot() {
    std::lock_guard guard(mutex_);
    Identity id = currentIdentity();
    if (cachedIdentity_ && *cachedIdentity_ == id) return cache_;
    bool corrupt = false;
    // A corrupt file reads as empty, and that result is cached too, so it is not parsed and logged
    // again on each read. A new dictionary is built instead of changing the old one, because
    // callers may still hold the earlier snapshot.
    cache_ = std::make_shared<const PreferenceDictionary>(id.exists ? load(corrupt) : PreferenceDictionary{});
    // Re-stat: a writer may have replaced the file while we read it; then the next read
    // loads again instead of trusting a cache keyed to the wrong file.
    cachedIdentity_ = currentIdentity() == id ? std::optional(id) : std::nullopt;
    return cache_;
}

bool PreferenceDomainFile::exists() { return currentIdentity().exists; }

std::error_code PreferenceDomainFile::withLock(const std::function<std::error_code()>& body) {
    const fs::path folder = file_.parent_path();
    if (auto ec = files::ensurePrivateDirectory(folder)) return ec;
    // Each write puts a new inode in place of the data file. A lock on the data file itself would
    // stay with the replaced inode, and two writers could then both believe they hold it.
    const fs::path lockPath = file_.string() + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal may interrupt the wait; only that case is tried again.
        if (errno != EINTR) {
            std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return ec;
        }
    }
    std::error_code result = body();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return result;
}

// Needs mutex_ and the file lock held. The cache moves only after the write has succeeded, so a
// failed write leaves it as it was.
std::error_code PreferenceDomainFile::store(const PreferenceDictionary& values) {
    const std::string text = encodePreferences(values);
    if (auto ec = files::writeFileAtomically(file_, files::Bytes(text.begin(), text.end()))) return ec;
    cache_ = std::make_shared<const PreferenceDictionary>(values);
    cachedIdentity_ = currentIdentity();
    return {};
}

std::error_code PreferenceDomainFile::update(const std::function<void(PreferenceDictionary&)>& change) {
    std::lock_guard guard(mutex_);
    return withLock([&]() -> std::error_code {
        bool corrupt = false;
        PreferenceDictionary values = load(corrupt);
        if (corrupt) {
            // Keep what could not be read instead of silently writing over it.
            std::error_code ec;
            // One such copy is kept: the next corrupt file overwrites it.
            fs::copy_file(file_, file_.string() + ".corrupt", fs::copy_options::overwrite_existing, ec);
        }
        change(values);
        return store(values);
    });
}

std::error_code PreferenceDomainFile::replace(const PreferenceDictionary& values) {
    std::lock_guard guard(mutex_);
    return withLock([&] { return store(values); });
}

std::error_code PreferenceDomainFile::erase() {
    std::lock_guard guard(mutex_);
    return withLock([&]() -> std::error_code {
        // A file that is already gone counts as erased. The lock file stays for the next writer.
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
        cache_ = std::make_shared<const PreferenceDictionary>();
        cachedIdentity_ = currentIdentity();
        return {};
    });
}

}  // namespace tessiva::platform
