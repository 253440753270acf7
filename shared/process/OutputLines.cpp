/*
 * Collects bytes in pending_ until a line end arrives, then passes complete lines on and keeps the
 * rest for the next feed.
 */
#include "shared/process/OutputLines.h"

#include "shared/strings/Utf8.h"

namespace tessiva {

// Feeding "ab\r\ncd" emits "ab", drops the empty line between CR and LF, and keeps "cd".
void OutputLines::feed(std::string_view bytes) {
    pending_.append(bytes);
    size_t begin = 0;
    for (;;) {
        const size_t end = pending_.find_first_of("\n\r", begin);
        if (end == std::string::npos) break;
        emit(std::string_view(pending_).substr(begin, end - begin));
        begin = end + 1;
    }
    pending_.erase(0, begin);
}

void OutputLines::finish() {
    emit(pending_);
    pending_.clear();
}

void OutputLines::emit(std::string_view line) const {
    if (line.empty() || !isValidUtf8(line)) return;
    sink_(tool_ + "> " + std::string(line));
}

}  // namespace tessiva
