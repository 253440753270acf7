#include "shared/archive/ZipEntryName.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tessiva::SystemUtil {

std::optional<std::string> entryPath(const std::string& name) {
    std::string unified = name;
    std::replace(unified.begin(), unified.end(), '\\', '/');
    if (unified.empty() || unified.front() == '/') return std::nullopt;
    if (std::any_of(unified.begin(), unified.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::nullopt;
    std::string path;
    std::size_t start = 0;
    while (start <= unified.size()) {
        auto end = unified.find('/', start);
        if (end == std::string::npos) end = unified.size();
        const std::string part = unified.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!path.empty()) path += '/';
        path += part;
    }
    if (path.empty()) return std::nullopt;
    return path;
}

std::string foldedEntryPath(const std::string& path) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(path);
    // Folding first and composing after gives one form for every case and composition.
    text.foldCase();
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = composed;
    }
    std::string folded;
    text.toUTF8String(folded);
    return folded;
}

}  // namespace tessiva::SystemUtil

namespace tessiva::SystemUtil {

std::string shownEntryName(std::string name) {
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    if (name.size() > 120) name = name.substr(0, 120) + "...";
    return name;
}

}  // namespace tessiva::SystemUtil
