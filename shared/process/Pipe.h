#pragma once

#include <memory>
#include <string>

namespace tessiva {

// A one-way channel to or from a launched tool. The task closes the end the child uses
// once it has launched, so reading sees the end of the file when the child is done.
class Pipe {
public:
    // Throws std::system_error when the system has no descriptors left.
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readFd() const { return read_; }
    int writeFd() const { return write_; }
    void closeRead();
    void closeWrite();

    // Everything read until every writer has closed, or up to a read error (logged).
    std::string gatherData();

private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace tessiva
