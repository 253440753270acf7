#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::testing {

struct LogFileRecord {
    std::string header;     // separator to the blank after the thread id
    std::string subsystem;
    std::string message;    // without the final line feed
    bool wellFormed = false;
};

// Splits a log file's text at record separators and checks each header's shape.
std::vector<LogFileRecord> parseLogFile(std::string_view content);

}  // namespace tessiva::testing
