/*
 * Carries out the storages' file operations and reports failed writes and removals as error codes.
 * The group folder is fixed at construction, either resolved from the platform or given by the
 * caller.
 */
#include "app/storage/folders/TSFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/storage/support/FatalError.h"
#include "platform/paths/DataPaths.h"
#include <fmt/format.h>

#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace fs = std::filesystem;

namespace {

fs::path resolveGroupFolder() {
    try {
        return platform::groupContainer();
    } catch (const std::exception& e) {
        LogError(fmt::format("Can't get group folder: {}", e.what()));
        // Nothing is returned on this branch, so fatalError must not return.
        fatalError("Group url is nil");
    }
}

}  // namespace

TSFileManagerImpl::TSFileManagerImpl() : groupFolder_(resolveGroupFolder()) {}

TSFileManagerImpl::TSFileManagerImpl(fs::path groupFolder) : groupFolder_(std::move(groupFolder)) {}

std::error_code TSFileManagerImpl::write(std::string_view data, const fs::path& url) {
    return files::writeFileAtomically(url, files::Bytes(data.begin(), data.end()));
}

bool TSFileManagerImpl::fileExists(const fs::path& url) {
    struct stat st {};
    // Follows symbolic links, so a dangling link counts as missing; a folder counts as existing.
    return ::stat(url.c_str(), &st) == 0;
}

std::error_code TSFileManagerImpl::removeItem(const fs::path& url) {
    struct stat st {};
    // Looks at the link itself, so a link to a folder is unlinked below and the target's content
    // stays.
    if (::lstat(url.c_str(), &st) != 0) return {errno, std::generic_category()};
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(url, ec);
    } else if (::unlink(url.c_str()) != 0) {
        ec = {errno, std::generic_category()};
    }
    return ec;
}

}  // namespace tessiva::app
