/*
 * Reads a file to its end into one buffer. The size from fstat() is only a hint for the first
 * allocation, so a file that grows, shrinks or reports no size is still read until read() returns
 * 0.
 */
#include "engine/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessiva::engine {

bytes::Buffer readWholeFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    struct stat st {};
    bytes::Buffer data;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[1 << 16];
    while (true) {
        // Read straight into the buffer while it has room; the file may also have grown.
        std::size_t room = data.capacity() - data.size();
        std::size_t before = data.size();
        ssize_t n;
        if (room > 0) {
            // Makes the spare room writable; the resize after the read cuts it back to the bytes
            // that arrived, or to the old length on an error.
            data.resize(before + room);
            n = ::read(fd, data.data() + before, room);
            data.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
        } else {
            n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) data.insert(data.end(), chunk, chunk + n);
        }
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close(), which may change errno.
            int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "cannot read " + path.string());
        }
    }
    ::close(fd);
    return data;
}

}  // namespace tessiva::engine
