#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

// The checked file calls the export makes. Each failure throws std::system_error whose
// text is the calling function's name, ": ", then the call and its arguments.
// Local to the export until the library's shared checked-call layer is available here.
namespace tessiva::logexport {

[[noreturn]] void throwErrno(int error, std::string_view function, std::string_view call);

int openFile(const std::string& path, int flags, mode_t mode, std::string_view function);
// Bytes read; 0 at the end of the file.
size_t readData(int fd, void* buffer, size_t size, const std::string& path, std::string_view function);
void seekFile(int fd, const std::string& path, off_t offset, std::string_view function);
// Writes every byte, retrying short writes.
void writeData(int fd, const void* bytes, size_t size, const std::string& path, std::string_view function);
off_t fileSize(const std::string& path, std::string_view function);
// A copy-on-write clone where the file system has one, else a kernel copy; replaces `to`.
void cloneFile(const std::string& from, const std::string& to, std::string_view function);
// A fresh 0700 folder `<prefix>.XXXXXX` inside `folder`.
std::string makeTempFolder(const std::string& prefix, const std::string& folder, std::string_view function);

// Closes the descriptor when it goes out of scope.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept;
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
