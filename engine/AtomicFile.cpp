/*
 * Writes a file under a temporary name in the destination's folder and renames it into place.
 * Callers write, sync, then commit, and may call syncDirectory afterwards so that the rename
 * itself reaches the disk.
 */
#include "engine/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tessiva::engine {

namespace {


}  // namespace

TempFile::TempFile(const std::filesystem::path& destination) : destination_(destination) {
    // For "rules.bin" the pattern is ".rules.bin.XXXXXX". Sharing the folder keeps the rename
    // within one filesystem, which rename requires.
    std::string hidden(1, '.');
    hidden += destination.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (destination.parent_path() / hidden).string();
    // mkostemp replaces the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throwErrno("cannot create a temporary file for " + destination.string());
    path_ = name.data();
    ::fchmod(fd_, 0600);
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

void TempFile::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot write " + path_.string());
        }
        // A write may take fewer bytes than offered; the loop continues with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TempFile::sync() {
    if (::fsync(fd_) != 0) throwErrno("cannot sync " + path_.string());
}

void TempFile::commit() {
    if (::rename(path_.c_str(), destination_.c_str()) != 0) throwErrno("cannot rename into " + destination_.string());
    committed_ = true;
}

void syncDirectory(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace tessiva::engine
