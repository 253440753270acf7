#pragma once

#include <string_view>

namespace tessiva::crashreporter {

// The one line the parent reads. The answer goes to a private descriptor, so nothing
// else the process or its libraries print can reach the parent's pipe or keep it open
// in a child of ours.
class AnswerChannel {
public:
    // Takes standard output for the answer and points descriptor 1 at /dev/null.
    // Ignores SIGPIPE, so a parent that stopped reading only ends the write.
    static AnswerChannel takeStandardOutput();

    explicit AnswerChannel(int fd) : fd_(fd) {}
    AnswerChannel(AnswerChannel&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    AnswerChannel& operator=(AnswerChannel&&) = delete;
    ~AnswerChannel();

    // False when there was no standard output to take: no answer can reach the parent.
    bool isOpen() const { return fd_ >= 0; }
    // Writes all of `bytes`; false when the reader is gone or the write fails.
    bool write(std::string_view bytes);
    // Closes the channel: the parent sees the end of the answer at once, not only when
    // the process has torn down its window.
    void close();

private:
    int fd_;
};

}  // namespace tessiva::crashreporter
