#include "platform/contentblocker/ChokingEntrySearch.h"

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/contentblocker/FileText.h"
#include "platform/paths/AtomicFile.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

std::vector<std::vector<std::size_t>> split(const std::vector<std::size_t>& positions, std::size_t parts) {
    std::vector<std::vector<std::size_t>> groups;
    const std::size_t count = std::min(std::max<std::size_t>(parts, 2), positions.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = positions.begin() + static_cast<std::ptrdiff_t>(positions.size() * i / count);
        const auto to = positions.begin() + static_cast<std::ptrdiff_t>(positions.size() * (i + 1) / count);
        groups.emplace_back(from, to);
    }
    return groups;
}

using Json = nlohmann::ordered_json;

std::string entryText(const Json& entry) { return entry.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string entriesText(const Json& entries, const std::vector<std::size_t>& positions) {
    auto part = Json::array();
    for (const auto i : positions) part.push_back(entries[i]);
    return part.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string cutShort(std::string text, std::size_t limit) {
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

struct ReadRules {
    std::string text;
    Json entries;
};

std::optional<ReadRules> readRules(const std::filesystem::path& source) {
    auto text = readWholeFileText(source);
    if (!text) return std::nullopt;
    auto entries = Json::parse(*text, nullptr, false);
    if (!entries.is_array()) return std::nullopt;
    return ReadRules{std::move(*text), std::move(entries)};
}

}  // namespace

ChokingEntries findChokingEntries(std::size_t entryCount,
                                  const std::function<bool(const std::vector<std::size_t>&)>& chokes,
                                  const std::function<bool()>& outOfTime, std::size_t parts) {
    std::vector<std::size_t> all(entryCount);
    for (std::size_t i = 0; i < entryCount; ++i) all[i] = i;
    ChokingEntries found;
    std::deque<std::vector<std::size_t>> waiting;
    for (auto& group : split(all, parts)) waiting.push_back(std::move(group));
    while (!waiting.empty()) {
        auto group = std::move(waiting.front());
        waiting.pop_front();
        if (group.empty()) continue;
        if (outOfTime()) {
            found.uncleared.insert(found.uncleared.end(), group.begin(), group.end());
            continue;
        }
        if (!chokes(group)) continue;
        if (group.size() == 1) {
            found.choking.push_back(group.front());
            continue;
        }
        for (auto& smaller : split(group, parts)) waiting.push_back(std::move(smaller));
    }
    // Every entry choking alone tells of the worker, not of an entry.
    if (found.choking.size() == entryCount) return {};
    std::sort(found.choking.begin(), found.choking.end());
    std::sort(found.uncleared.begin(), found.uncleared.end());
    return found;
}

void ChokingEntrySearch::logLeftOut(const std::string& identifier, const std::filesystem::path& source,
                                    const nlohmann::ordered_json& entries, const std::vector<std::size_t>& positions,
                                    const char* how) const {
    const auto origins = origins_(source, positions);
    {
        std::lock_guard guard(noticeMutex_);
        auto& told = notices_[identifier].leftOut;
        for (std::size_t i = 0; i < positions.size(); ++i)
            told.push_back(origins[i].empty() ? cutShort(entries[positions[i]].dump(-1, ' ', true, Json::error_handler_t::replace), 120)
                                              : origins[i]);
    }
    for (std::size_t i = 0; i < positions.size(); ++i)
        LogError("Content blocker " + identifier + ": WebKit cannot compile entry " + std::to_string(positions[i] + 1) +
                 " of " + source.string() + " within the workers' bounds" + how + ": " +
                 cutShort(entries[positions[i]].dump(-1, ' ', true, Json::error_handler_t::replace), 300) +
                 (origins[i].empty() ? "" : ", from " + origins[i]) + "; it is left out and the other entries are compiled");
}

void ChokingEntrySearch::noteSearching(const std::string& identifier, bool searching) const {
    std::lock_guard guard(noticeMutex_);
    notices_[identifier].searching = searching;
}

void ChokingEntrySearch::forgetNotice(const std::string& identifier) const {
    std::lock_guard guard(noticeMutex_);
    notices_.erase(identifier);
}

std::string ChokingEntrySearch::notice(const std::string& identifier) const {
    std::lock_guard guard(noticeMutex_);
    const auto found = notices_.find(identifier);
    if (found == notices_.end()) return {};
    std::string text;
    if (found->second.searching)
        text = "WebKit is stuck on a rule of this blocker: looking for it, for at most " +
               std::to_string(std::chrono::duration_cast<std::chrono::minutes>(timeLimit_).count()) +
               " minutes; the blocker keeps its previous rules meanwhile.";
    if (!found->second.leftOut.empty()) {
        text += text.empty() ? "Left out, as WebKit cannot compile it in time: " : " Left out so far: ";
        for (std::size_t i = 0; i < found->second.leftOut.size(); ++i)
            text += (i ? "; " : "") + found->second.leftOut[i];
        text += ".";
    }
    return text;
}

ChokingEntrySearch::ChokingEntrySearch(const std::filesystem::path& store, std::filesystem::path workerFolder,
                                       std::shared_ptr<runtime::Clock> clock, std::chrono::milliseconds timeLimit,
                                       Origins origins, std::function<std::optional<std::string>()> webKitVersion)
    : memoryFile_(store.parent_path() / (store.filename().string() + ".choking")),
      workerFolder_(std::move(workerFolder)),
      clock_(std::move(clock)),
      timeLimit_(timeLimit),
      origins_(std::move(origins)),
      webKitVersion_(std::move(webKitVersion)) {}

// "webkit <version>", then the SHA-256 of each entry's text, oldest first.
std::vector<std::string> ChokingEntrySearch::remembered(const std::string& webKitVersion) const {
    std::vector<std::string> digests;
    const auto text = readWholeFileText(memoryFile_);
    if (!text || !text->starts_with("webkit " + webKitVersion + "\n")) return digests;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        if (line.size() == 64) digests.push_back(line);
    return digests;
}

bool ChokingEntrySearch::remembersAny() const {
    std::error_code ec;
    return std::filesystem::exists(memoryFile_, ec);
}

void ChokingEntrySearch::remember(const std::vector<std::string>& digests) const {
    if (digests.empty()) return;
    const auto webKitVersion = webKitVersion_();
    if (!webKitVersion) {
        LogError("Content blockers: the entries WebKit chokes on are not remembered: no worker tells its WebKit "
                 "version; they are searched for again at the next change");
        return;
    }
    // Two searches of different blockers may end together; the file is replaced whole.
    std::lock_guard guard(memoryMutex_);
    auto kept = remembered(*webKitVersion);
    std::set<std::string> known(kept.begin(), kept.end());
    for (const auto& digest : digests)
        if (known.insert(digest).second) kept.push_back(digest);
    if (kept.size() > kMostRemembered) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMostRemembered));
    std::string text = "webkit " + *webKitVersion + "\n";
    for (const auto& digest : kept) text += digest + "\n";
    if (auto failed = writeFileAtomically(memoryFile_, text))
        LogError("Content blockers: cannot remember the entries WebKit chokes on in " + memoryFile_.string() + ": " +
                 failed.message() + "; they are searched for again at the next change");
}

std::optional<ChokingEntrySearch::Rules> ChokingEntrySearch::withoutRemembered(const std::string& identifier,
                                                                               const std::filesystem::path& source) const {
    const auto webKitVersion = webKitVersion_();
    const auto digests = webKitVersion ? remembered(*webKitVersion) : std::vector<std::string>();
    if (digests.empty()) return std::nullopt;
    const std::set<std::string> known(digests.begin(), digests.end());
    const auto rules = readRules(source);
    if (!rules) return std::nullopt;
    Rules out{workerFolder_ / (identifier + ".without-choking.json"), sha256HexOfText(rules->text), {}, {}};
    for (std::size_t i = 0; i < rules->entries.size(); ++i)
        (known.count(sha256HexOfText(entryText(rules->entries[i]))) ? out.leftOut : out.keptPositions).push_back(i);
    if (out.leftOut.empty()) return std::nullopt;
    if (auto failed = writeFileAtomically(out.file, entriesText(rules->entries, out.keptPositions))) {
        LogError("Content blocker " + identifier + ": cannot write " + out.file.string() + ": " + failed.message());
        return std::nullopt;
    }
    logLeftOut(identifier, source, rules->entries, out.leftOut, ", as found before");
    return out;
}

std::optional<ChokingEntrySearch::Rules> ChokingEntrySearch::search(const std::string& identifier,
                                                                    const std::filesystem::path& source,
                                                                    const std::optional<Rules>& before,
                                                                    const WorkerOutcome& stopped,
                                                                    const CompilePart& compilePart) const {
    const auto rules = readRules(source);
    if (!rules) return std::nullopt;
    std::vector<std::size_t> candidates;
    if (before) {
        candidates = before->keptPositions;
    } else {
        for (std::size_t i = 0; i < rules->entries.size(); ++i) candidates.push_back(i);
    }
    if (candidates.size() < 2) return std::nullopt;
    LogError("Content blocker " + identifier + ": the filter compiler " + stopped.describe() + " on " + source.string() +
             "; looking for the entries WebKit cannot compile within the workers' bounds");
    noteSearching(identifier, true);
    struct SearchEnds {
        const ChokingEntrySearch& search;
        const std::string& identifier;
        ~SearchEnds() { search.noteSearching(identifier, false); }
    } const ends{*this, identifier};
    const auto scratch = workerFolder_ / (identifier + ".search");
    const auto partFile = scratch / "part.json";
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    std::filesystem::create_directories(scratch, ec);
    if (ec) {
        LogError("Content blocker " + identifier + ": cannot make " + scratch.string() + ": " + ec.message());
        return std::nullopt;
    }
    bool failed = false;
    const auto deadline = clock_->now() + timeLimit_;
    const auto found = findChokingEntries(
        candidates.size(),
        [&](const std::vector<std::size_t>& part) {
            std::vector<std::size_t> positions;
            for (const auto i : part) positions.push_back(candidates[i]);
            const auto bytes = entriesText(rules->entries, positions);
            if (failed || writeFileAtomically(partFile, bytes)) {
                failed = true;
                return false;
            }
            return compilePart(scratch / "store", partFile, bytes.size());
        },
        [&] { return clock_->now() >= deadline; });
    std::filesystem::remove_all(scratch, ec);
    if (failed) LogError("Content blocker " + identifier + ": cannot write parts of its rule file into " + scratch.string());
    // Nothing left to compile tells of the worker, or of too little time, not of entries.
    if (found.choking.empty() && found.uncleared.empty()) return std::nullopt;
    if (found.choking.size() + found.uncleared.size() == candidates.size()) return std::nullopt;

    std::vector<std::size_t> choking;
    std::vector<std::string> digests;
    for (const auto i : found.choking) {
        choking.push_back(candidates[i]);
        digests.push_back(sha256HexOfText(entryText(rules->entries[candidates[i]])));
    }
    remember(digests);
    logLeftOut(identifier, source, rules->entries, choking, "");
    if (!found.uncleared.empty())
        LogError("Content blocker " + identifier + ": the search for the entries WebKit cannot compile ran out of its " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeLimit_).count()) + " s; the " +
                 std::to_string(found.uncleared.size()) + " entries it had not cleared are left out of this compile");

    std::set<std::size_t> leftOut(choking.begin(), choking.end());
    for (const auto i : found.uncleared) leftOut.insert(candidates[i]);
    if (before) leftOut.insert(before->leftOut.begin(), before->leftOut.end());
    Rules out{workerFolder_ / (identifier + ".without-choking.json"), sha256HexOfText(rules->text),
              {}, {leftOut.begin(), leftOut.end()}};
    for (std::size_t i = 0; i < rules->entries.size(); ++i)
        if (!leftOut.count(i)) out.keptPositions.push_back(i);
    if (auto failedWrite = writeFileAtomically(out.file, entriesText(rules->entries, out.keptPositions))) {
        LogError("Content blocker " + identifier + ": cannot write " + out.file.string() + ": " + failedWrite.message());
        return std::nullopt;
    }
    return out;
}

}  // namespace tessiva::platform
