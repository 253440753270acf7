/*
 * Hands the C++ query escaping to C callers, copying the result into a malloc buffer that free()
 * can release.
 */
#include "shared/strings/StringsC.h"

#include <cstdlib>
#include <cstring>

#include "shared/strings/UrlEscaping.h"

extern "C" char* TessivaEscapedUrlQueryParamFrom(const char* text) {
    if (!text) return nullptr;
    const auto escaped = tessiva::escapedUrlQueryParam(text);
    if (!escaped) return nullptr;
    char* copy = static_cast<char*>(std::malloc(escaped->size() + 1));
    if (!copy) return nullptr;
    // The extra byte carries the terminating NUL.
    std::memcpy(copy, escaped->c_str(), escaped->size() + 1);
    return copy;
}
