/*
 * Turns relative paths into files of the group container, in two layers. GenericFileStorage puts
 * its origin folder before the path and forwards to GroupFolderFileServiceImpl, which builds the
 * full path, adds the extension and calls the file manager. Failed saves and removals are logged
 * in that lower layer and reach the caller only as false.
 */
#include "app/storage/folders/FileStorage.h"

#include <cerrno>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace fs = std::filesystem;

namespace {

// Appends path components the way a file URL does: a leading "/" of the relative path
// is a separator, never a new root.
fs::path appendComponents(const fs::path& base, const std::string& relativePath) {
    // Runs of slashes collapse to one: base "/g/" with "/a//b" gives "/g/a/b". The path operator
    // "/" would instead drop the base when the right side is absolute.
    std::string joined = base.string();
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    joined += '/';
    for (char c : relativePath) {
        if (c == '/' && joined.back() == '/') continue;
        joined += c;
    }
    return joined;
}

}  // namespace

GroupFolderFileServiceImpl::GroupFolderFileServiceImpl(std::shared_ptr<TSFileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

// Joining an empty component adds a trailing separator, so "/g" becomes "/g/".
fs::path GroupFolderFileServiceImpl::originDir() const { return fileManager_->groupFolder() / ""; }

fs::path GroupFolderFileServiceImpl::fileURL(const std::string& relativePath, const FileExtension& ext) const {
    fs::path url = appendComponents(fileManager_->groupFolder(), relativePath);
    // The extension comes without its dot and is added to the name, not swapped in: "a.b" with
    // "json" gives "a.b.json". None and an empty one both leave the name alone.
    if (ext && !ext->empty()) url += "." + *ext;
    return url;
}

bool GroupFolderFileServiceImpl::saveFile(std::string_view data, const std::string& relativePath,
                                          const FileExtension& ext) {
    const fs::path url = fileURL(relativePath, ext);
    if (auto ec = fileManager_->write(data, url)) {
        LogError(fmt::format("Can't save data to {}: {}", url.string(), ec.message()));
        return false;
    }
    return true;
}

bool GroupFolderFileServiceImpl::removeFile(const std::string& relativePath, const FileExtension& ext) {
    const fs::path url = fileURL(relativePath, ext);
    auto ec = fileManager_->removeItem(url);
    // A missing file already meets the caller's goal, so it is neither logged nor reported as a
    // failure.
    if (!ec || ec == std::errc::no_such_file_or_directory) return true;
    LogError(fmt::format("Can't remove file at {}: {}", url.string(), ec.message()));
    return false;
}

bool GroupFolderFileServiceImpl::fileExists(const std::string& relativePath, const FileExtension& ext) {
    return fileManager_->fileExists(fileURL(relativePath, ext));
}

// Members initialise in declaration order, and originDir_ reads the two before it. It must use
// fileStorage_, as the parameter has been moved from by then.
GenericFileStorage::GenericFileStorage(std::shared_ptr<GroupFolderFileServiceImpl> fileStorage,
                                       const FileStorageOrigin& origin)
    : fileStorage_(std::move(fileStorage)),
      origin_(origin.path()),
      originDir_(appendComponents(fileStorage_->fileManager()->groupFolder(), origin_)) {
    createOriginDir();
}

void GenericFileStorage::createOriginDir() {
    std::error_code ec;
    // An existing folder is no error. A failure is only logged, and the storage is still
    // constructed.
    fs::create_directories(originDir_, ec);
    if (ec) LogError(fmt::format("Can't create dir: {}: {}", originDir_.string(), ec.message()));
}

bool GenericFileStorage::saveFile(std::string_view data, const std::string& relativePath, const FileExtension& ext) {
    // A leading slash in the relative path yields a double one here, which fileURL collapses.
    return fileStorage_->saveFile(data, inOrigin(relativePath), ext);
}

bool GenericFileStorage::removeFile(const std::string& relativePath, const FileExtension& ext) {
    return fileStorage_->removeFile(inOrigin(relativePath), ext);
}

bool GenericFileStorage::fileExists(const std::string& relativePath, const FileExtension& ext) {
    return fileStorage_->fileExists(inOrigin(relativePath), ext);
}

fs::path GenericFileStorage::fileURL(const std::string& relativePath, const FileExtension& ext) const {
    return fileStorage_->fileURL(inOrigin(relativePath), ext);
}

}  // namespace tessiva::app
