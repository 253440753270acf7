#pragma once

#include <string>
#include <string_view>

namespace tessiva {

// Splits a tool's output into lines at LF or CR, whatever the read boundaries, and
// logs each non-empty valid UTF-8 line at info as "<tool>> <line>".
class OutputLines {
public:
    explicit OutputLines(std::string tool) : tool_(std::move(tool)) {}
    void feed(std::string_view bytes);
    // End of the output: the last unterminated line.
    void finish();

private:
    void emit(std::string_view line) const;

    std::string tool_;
    std::string pending_;
};

}  // namespace tessiva
