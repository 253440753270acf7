#include "platform/contentblocker/SelectorProbeCache.h"

#include <sstream>

#include "platform/contentblocker/FileText.h"
#include "platform/paths/AtomicFile.h"

namespace tessiva::platform {

// "webkit <version>", then one "kept <selector>" or "dropped <selector>" per line.
std::map<std::string, bool> SelectorProbeCache::lookup(const std::string& webKitVersion) const {
    std::map<std::string, bool> verdicts;
    const auto text = readWholeFileText(file_);
    if (!text || !text->starts_with("webkit " + webKitVersion + "\n")) return verdicts;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.starts_with("kept ")) {
            verdicts[line.substr(5)] = true;
        } else if (line.starts_with("dropped ")) {
            verdicts[line.substr(8)] = false;
        } else {
            return {};
        }
    }
    return verdicts;
}

bool SelectorProbeCache::store(const std::string& webKitVersion, const std::map<std::string, bool>& verdicts) const {
    std::string text = "webkit " + webKitVersion + "\n";
    for (const auto& [selector, kept] : verdicts) {
        if (selector.find('\n') != std::string::npos) continue;
        text += (kept ? "kept " : "dropped ") + selector + "\n";
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    return !ec && !writeFileAtomically(file_, text);
}

}  // namespace tessiva::platform
