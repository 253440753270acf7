#pragma once

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace tessiva::platform {

// The line a worker writes into a FIFO, read to its end: the worker has closed the FIFO
// before the caller goes on, so a later read never meets this worker's writing end, which
// closes without a word when the worker is stopped.
inline std::string lineFromFifo(const std::filesystem::path& fifo) {
    std::ifstream in(fifo);
    std::string line;
    std::getline(in, line);
    in.ignore(std::numeric_limits<std::streamsize>::max());
    return line;
}

}  // namespace tessiva::platform
