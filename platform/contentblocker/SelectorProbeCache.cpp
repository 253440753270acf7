#include "platform/contentblocker/SelectorProbeCache.h"

#include <set>
#include <sstream>

#include "platform/contentblocker/FileText.h"
#include "platform/paths/AtomicFile.h"

namespace tessiva::platform {

// "webkit <version>", then one "kept <selector>" or "dropped <selector>" per line, oldest first.
std::vector<std::pair<std::string, bool>> SelectorProbeCache::recorded(const std::string& webKitVersion) const {
    std::vector<std::pair<std::string, bool>> verdicts;
    const auto text = readWholeFileText(file_);
    if (!text || !text->starts_with("webkit " + webKitVersion + "\n")) return verdicts;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.starts_with("kept ")) {
            verdicts.emplace_back(line.substr(5), true);
        } else if (line.starts_with("dropped ")) {
            verdicts.emplace_back(line.substr(8), false);
        } else {
            return {};
        }
    }
    return verdicts;
}

std::map<std::string, bool> SelectorProbeCache::lookup(const std::string& webKitVersion) const {
    std::map<std::string, bool> verdicts;
    for (auto& [selector, kept] : recorded(webKitVersion)) verdicts[std::move(selector)] = kept;
    return verdicts;
}

bool SelectorProbeCache::add(const std::string& webKitVersion,
                             const std::vector<std::pair<std::string, bool>>& verdicts) const {
    std::vector<std::pair<std::string, bool>> kept;
    std::set<std::string> added;
    for (const auto& verdict : verdicts)
        if (verdict.first.find('\n') == std::string::npos && added.insert(verdict.first).second) kept.push_back(verdict);
    if (kept.size() > mostVerdicts_) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(mostVerdicts_));
    // The older verdicts that still fit, newest last.
    std::vector<std::pair<std::string, bool>> older;
    for (auto& verdict : recorded(webKitVersion))
        if (!added.count(verdict.first)) older.push_back(std::move(verdict));
    const std::size_t room = mostVerdicts_ - kept.size();
    const std::size_t skip = older.size() > room ? older.size() - room : 0;

    std::string text = "webkit " + webKitVersion + "\n";
    const auto write = [&](const std::pair<std::string, bool>& verdict) {
        text += (verdict.second ? "kept " : "dropped ") + verdict.first + "\n";
    };
    for (std::size_t i = skip; i < older.size(); ++i) write(older[i]);
    for (const auto& verdict : kept) write(verdict);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    return !ec && !writeFileAtomically(file_, text);
}

}  // namespace tessiva::platform
