#include "flm/library/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "flm/library/Error.h"
#include "flm/library/Files.h"

namespace tessiva::flm::library {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The path of what the descriptor really names: links and ".." are resolved by the
// kernel at open, so no name given for the file can lead the check astray.
std::string openedPath(int fd) {
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

void requireInsideFolder(int fd, const struct stat& st, const std::string& path, const std::string& folder) {
    const std::string actual = openedPath(fd);
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (actual.empty() || actual.compare(0, prefix.size(), prefix) != 0)
        throw errors::parser("Include outside the list's folder refused: " + path);
    // A second name of the file may lie anywhere, and nothing tells whether this one is
    // the original: an included file must have no other hard link.
    if (st.st_nlink > 1) throw errors::parser("Include with another hard link refused: " + path);
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::string readLocalFile(const std::string& path, const LocalReadLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) throwFileError(errno, path, "Cannot read");
    struct stat before {};
    if (::fstat(file.fd, &before) != 0) throwFileError(errno, path, "Cannot read");
    if (!S_ISREG(before.st_mode))
        throw errors::invalidConfiguration("Only regular files are read as filter lists: " + path + " is " +
                                           kindOf(before.st_mode));
    if (!limits.confineToFolder.empty()) requireInsideFolder(file.fd, before, path, limits.confineToFolder);
    if (static_cast<uint64_t>(before.st_size) > limits.maxBytes)
        throw errors::bodyRecovery("The file is larger than allowed (" + path + ")");

    // The size at open is what is read: a file still being written is refused below
    // instead of read for ever.
    std::string body(static_cast<size_t>(before.st_size), '\0');
    size_t done = 0;
    while (done < body.size()) {
        if (std::chrono::steady_clock::now() > deadline) throw errors::timedOut("Reading " + path + " took too long");
        const ssize_t n = ::read(file.fd, body.data() + done, std::min<size_t>(body.size() - done, 1u << 20));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError(errno, path, "Cannot read");
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    struct stat after {};
    if (::fstat(file.fd, &after) != 0) throwFileError(errno, path, "Cannot read");
    if (done != body.size() || !sameVersion(before, after))
        throw errors::bodyRecovery("The file changed while it was read: " + path);
    return body;
}

std::string canonicalFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved) throwFileError(errno, folder, "Cannot resolve the folder");
    return resolved.get();
}

}  // namespace tessiva::flm::library
