#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessiva::engine {

// Throws the calling thread's errno as a std::system_error naming what failed.
[[noreturn]] inline void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A file written under a temporary name beside its destination and renamed into place
// once complete and synced, so a reader sees the old file or the new one, never a part.
// Unlike a one-step atomic write, several such files can be written first and renamed
// together at the end. Removed when dropped without commit().
class TempFile {
public:
    // Throws std::system_error when the file cannot be created.
    explicit TempFile(const std::filesystem::path& destination);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& destination() const { return destination_; }

    // Writes all bytes at the current position; throws std::system_error.
    void write(std::string_view data);
    // Flushes the content to disk; throws std::system_error.
    void sync();
    // Renames the file to its destination; throws std::system_error. The descriptor
    // stays open and keeps reading the same file.
    void commit();

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Makes finished renames in a folder durable; failures are ignored.
void syncDirectory(const std::filesystem::path& folder);

}  // namespace tessiva::engine
