#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Checked POSIX file calls. Each throws WrappedError::POSIX on failure, with the
// caller's function name, the call and its arguments as context; errno is read right
// after the failing call. Nothing is retried (EINTR fails like any error) or logged.
namespace tessiva {

struct ByteRange {
    size_t lowerBound;
    size_t upperBound;  // half-open
    size_t size() const { return upperBound - lowerBound; }
};

int openFile(const std::string& path, int flags, mode_t mode, std::string_view function);
// Reads up to buffer.size() bytes; 0 at end of file.
size_t readData(std::span<uint8_t> buffer, int fd, std::string_view path, std::string_view function);
off_t seekFile(int fd, std::string_view path, off_t offset, int whence, std::string_view function);
// Writes every byte of `range` (offsets into `buffer`), in as many calls as it takes;
// a call that writes nothing is a failure. Returns the range's length.
size_t writeData(std::span<const uint8_t> buffer, int fd, std::string_view path, ByteRange range,
                 std::string_view function);
struct stat statFile(const std::string& path, std::string_view function);

// Copies `source` onto `destination` (removed first when it exists): a copy-on-write
// clone where the file system has one, else a copy of the data, with the mode and
// times copied. A failed copy leaves no partial destination. Returns the destination.
std::string clonefile(const std::string& source, const std::string& destination);

// Creates "<folder>/<name>.XXXXX" with the five X replaced by random characters,
// mode 0700, and returns its path.
std::string makeTempFolder(std::string_view name, std::string_view folder, std::string_view function);

}  // namespace tessiva
