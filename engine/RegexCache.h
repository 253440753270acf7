#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace tessiva::engine::regex {

// Case-sensitive ICU expressions compiled once per process and shared by every engine;
// a pattern that fails to compile is remembered and never matches. Safe to call from
// several threads.
// True when the expression finds a match anywhere in the text.
bool search(const std::string& pattern, const icu::UnicodeString& text);

// Number of patterns compiled and refused so far, for tests.
struct CacheCounts {
    std::size_t compiled;
    std::size_t failed;
};
CacheCounts counts();

}  // namespace tessiva::engine::regex
