#pragma once

#include <string_view>

namespace tessiva::app {

// Ends the process for a condition the program cannot run without. The message goes
// to the log first (at error level) and to standard error.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace tessiva::app
