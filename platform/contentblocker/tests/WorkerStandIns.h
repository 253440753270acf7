#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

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

// The filter compiler, but a rule file holding "hang-here" makes it add a line to
// "hangs" and sleep; each compile adds the file it compiles to "compiles".
inline void writeHangingWorker(const tessiva::testing::TempDir& dir) {
    dir.write("worker", "#!/bin/bash\nif [[ $# -ge 3 && $1 != --* ]]; then\n"
                        "  echo \"$3\" >> '" + (dir / "compiles").string() + "'\n"
                        "  grep -q hang-here \"$3\" && echo hanging >> '" + (dir / "hangs").string() +
                        "' && exec sleep 600\n"
                        "fi\nexec '" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
}

// Waits until workers have hung `count` times in all.
inline void waitForHangs(const tessiva::testing::TempDir& dir, std::size_t count) {
    tessiva::testing::eventually(
        [&] { return std::filesystem::exists(dir / "hangs") && dir.read("hangs").size() == count * 8; });
}

}  // namespace tessiva::platform
