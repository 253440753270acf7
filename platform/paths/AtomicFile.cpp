#include "platform/paths/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tessiva::platform {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void syncFolder(const std::filesystem::path& folder) {
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    const std::filesystem::path folder = path.parent_path();
    std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return lastError();
    auto fail = [&](std::error_code ec) {
        ::close(fd);
        ::unlink(name.data());
        return ec;
    };
    if (::fchmod(fd, mode) != 0) return fail(lastError());
    if (auto ec = writeAll(fd, bytes)) return fail(ec);
    if (::fsync(fd) != 0) return fail(lastError());
    if (::close(fd) != 0) {
        auto ec = lastError();
        ::unlink(name.data());
        return ec;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        auto ec = lastError();
        ::unlink(name.data());
        return ec;
    }
    syncFolder(folder);
    return {};
}

}  // namespace tessiva::platform
