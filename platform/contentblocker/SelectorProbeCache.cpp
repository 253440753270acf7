/*
 * Keeps WebKit's verdicts and the probes' failures as lines of one text file, which is read and
 * rewritten whole. Both lookup and failures replay the parsed entries from oldest to newest, and
 * each erases a selector when a later line is of the other's kind, so that the last line about it
 * decides. To add is to read the old entries, put the new ones after them and replace the file.
 * Nothing here locks, so adds to one file must come one after another: each writes back what it
 * read.
 */
#include "platform/contentblocker/SelectorProbeCache.h"

#include <charconv>
#include <set>
#include <sstream>

#include "platform/contentblocker/FileText.h"
#include "platform/paths/AtomicFile.h"

namespace tessiva::platform {

// "webkit <version>", then per line, oldest first, "kept <selector>", "dropped <selector>"
// or "failed <seconds since the epoch> <selector>".
std::vector<SelectorProbeCache::Entry> SelectorProbeCache::recorded(const std::string& webKitVersion) const {
    std::vector<Entry> entries;
    const auto text = readWholeFileText(file_);
    // The line break belongs to the match: without it, a file of version 2.44 would pass for one
    // of 2.4.
    if (!text || !text->starts_with("webkit " + webKitVersion + "\n")) return entries;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.starts_with("kept ")) {
            entries.push_back({line.substr(5), Entry::State::kept});
        } else if (line.starts_with("dropped ")) {
            entries.push_back({line.substr(8), Entry::State::dropped});
        } else if (line.starts_with("failed ")) {
            // In "failed 1700 .a b" the number starts at 7 and the blank is at 11, so the selector
            // is all from 12 on, its own blanks included.
            const std::size_t blank = line.find(' ', 7);
            long long seconds = 0;
            const char* first = line.data() + 7;
            const char* last = blank == std::string::npos ? first : line.data() + blank;
            if (blank == std::string::npos || std::from_chars(first, last, seconds).ptr != last) return {};
            entries.push_back({line.substr(blank + 1), Entry::State::failed, seconds});
        } else {
            // One unknown line discards the entries already read too; the next add then starts the
            // file over with its fresh ones.
            return {};
        }
    }
    return entries;
}

std::map<std::string, bool> SelectorProbeCache::lookup(const std::string& webKitVersion) const {
    std::map<std::string, bool> verdicts;
    for (auto& entry : recorded(webKitVersion)) {
        if (entry.state == Entry::State::failed)
            verdicts.erase(entry.selector);
        else
            verdicts[std::move(entry.selector)] = entry.state == Entry::State::kept;
    }
    return verdicts;
}

std::map<std::string, std::chrono::system_clock::time_point> SelectorProbeCache::failures(
    const std::string& webKitVersion) const {
    std::map<std::string, std::chrono::system_clock::time_point> failed;
    for (auto& entry : recorded(webKitVersion)) {
        if (entry.state == Entry::State::failed)
            failed[std::move(entry.selector)] = std::chrono::system_clock::time_point{std::chrono::seconds(entry.failedAt)};
        else
            failed.erase(entry.selector);
    }
    return failed;
}

bool SelectorProbeCache::add(const std::string& webKitVersion, const std::vector<std::pair<std::string, bool>>& verdicts,
                             const std::vector<std::string>& failed,
                             std::chrono::system_clock::time_point failedAt) const {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(failedAt.time_since_epoch()).count();
    std::vector<Entry> fresh;
    std::set<std::string> added;
    // A line break inside a selector would end its entry early and could make recorded reject the
    // file. Verdicts go in before failures, so a selector given as both keeps its verdict.
    for (const auto& [selector, kept] : verdicts)
        if (selector.find('\n') == std::string::npos && added.insert(selector).second)
            fresh.push_back({selector, kept ? Entry::State::kept : Entry::State::dropped});
    for (const auto& selector : failed)
        if (selector.find('\n') == std::string::npos && added.insert(selector).second)
            fresh.push_back({selector, Entry::State::failed, seconds});
    // Must come before room is computed, whose unsigned subtraction would wrap if fresh were
    // larger than the bound.
    if (fresh.size() > mostVerdicts_) fresh.erase(fresh.begin(), fresh.end() - static_cast<std::ptrdiff_t>(mostVerdicts_));
    // The older entries that still fit, newest last.
    std::vector<Entry> older;
    for (auto& entry : recorded(webKitVersion))
        if (!added.count(entry.selector)) older.push_back(std::move(entry));
    const std::size_t room = mostVerdicts_ - fresh.size();
    // With a bound of 2000, 100 fresh entries and 1950 older ones, room is 1900 and the 50 oldest
    // are skipped.
    const std::size_t skip = older.size() > room ? older.size() - room : 0;

    std::string text = "webkit " + webKitVersion + "\n";
    const auto write = [&](const Entry& entry) {
        switch (entry.state) {
            case Entry::State::kept: text += "kept "; break;
            case Entry::State::dropped: text += "dropped "; break;
            case Entry::State::failed: text += "failed " + std::to_string(entry.failedAt) + " "; break;
        }
        text += entry.selector + "\n";
    };
    for (std::size_t i = skip; i < older.size(); ++i) write(older[i]);
    for (const auto& entry : fresh) write(entry);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    return !ec && !writeFileAtomically(file_, text);
}

}  // namespace tessiva::platform
