#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shared/posix/PosixFile.h"

// Byte-buffer forms of the checked file calls, and descriptor ownership, for the export.
namespace tessiva::logexport {

inline size_t readBlock(int fd, char* buffer, size_t size, std::string_view path, std::string_view function) {
    return readData(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer), size), fd, path, function);
}

inline void writeBytes(int fd, std::string_view bytes, std::string_view path, std::string_view function) {
    if (bytes.empty()) return;
    writeData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), fd, path,
              {0, bytes.size()}, function);
}

// The file name of a path: the log files are named by their last component.
inline std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Closes the descriptor when it goes out of scope.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace tessiva::logexport
