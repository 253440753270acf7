#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessiva {

// Splits a tool's output into lines at LF or CR, whatever the read boundaries, and
// hands each non-empty valid UTF-8 line to the sink as "<tool>> <line>".
class OutputLines {
public:
    using Sink = std::function<void(const std::string& line)>;
    OutputLines(std::string tool, Sink sink) : tool_(std::move(tool)), sink_(std::move(sink)) {}
    void feed(std::string_view bytes);
    // End of the output: the last unterminated line.
    void finish();

private:
    void emit(std::string_view line) const;

    std::string tool_;
    Sink sink_;
    std::string pending_;
};

}  // namespace tessiva
