/*
 * Ends the process through abort, so neither destructors nor exit handlers run once the message is
 * out.
 */
#include "app/storage/support/FatalError.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

void fatalError(std::string_view message) {
    LogError(fmt::format("Fatal error: {}", message));
    // A string_view need not end in a null, so the precision bounds the read.
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tessiva::app
