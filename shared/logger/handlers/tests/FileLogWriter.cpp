// Logs COUNT records through a FileLogHandler for SUBSYSTEM into PATH, once standard
// input has reached its end (so several writers can be started together), rotating
// past ROTATION_SIZE bytes when given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shared/logger/Logger.h"
#include "shared/logger/handlers/FileLogHandler.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PATH SUBSYSTEM COUNT [ROTATION_SIZE]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1], subsystem = argv[2];
    const int count = std::atoi(argv[3]);
    tessiva::FileLogHandler::Options options;
    if (argc == 5) options.rotationSize = std::atoll(argv[4]);
    auto handler = tessiva::FileLogHandler::make(subsystem, path, true, options);
    tessiva::Logger::shared().setHandlers({handler});

    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    // Records long enough that an interleaved write would show.
    const std::string padding(150, '=');
    for (int i = 0; i < count; ++i) LogInfo(fmt::format("record {} of {} {}", i, subsystem, padding));
    return 0;
}
