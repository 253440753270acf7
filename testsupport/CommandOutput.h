#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tessiva::testing {

// What a shell command printed on its standard output; empty when it could not run.
// `status`, when given, receives the shell's wait status (-1 when it could not run).
inline std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::string text;
    int ended = -1;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
        ended = ::pclose(out);
    }
    if (status) *status = ended;
    return text;
}

// The same, one entry per line, without the line ends.
inline std::vector<std::string> commandOutputLines(const std::string& command) {
    std::vector<std::string> lines;
    const std::string text = commandOutput(command);
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The first line a command printed.
inline std::string commandOutputLine(const std::string& command) {
    const auto lines = commandOutputLines(command);
    return lines.empty() ? std::string() : lines.front();
}

}  // namespace tessiva::testing
