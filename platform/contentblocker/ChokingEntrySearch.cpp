/*
 * Finds the entries of a rule file that WebKit cannot compile within the workers' bounds and
 * writes the rules without them. search() starts from a stopped compile, resume() from the record
 * of a search that ran out of time; both pass candidates to look(), which has findChokingEntries()
 * narrow them down through trial compiles. Choking entries are remembered by digest, so that
 * withoutRemembered() can drop them without a search. That memory and the unfinished records hold
 * for one WebKit version only. The caller's Wait carries deadline and times between the calls, and
 * compileEnded() turns it into the closing notice, so it comes last.
 */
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

// Cuts into nearly equal runs that keep the order, at least two unless there are fewer positions.
// Ten positions in 4 parts are cut at 0, 2, 5, 7 and 10, giving sizes 2, 3, 2 and 3. No positions
// give no groups, so the division by count is never reached with zero.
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

// The digests in the memory file and in the unfinished records are taken over this compact form.
// White space in the rule file therefore does not matter, but the order of keys does; changing the
// form would make the stored digests match nothing.
std::string entryText(const Json& entry) { return entry.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string entriesText(const Json& entries, const std::vector<std::size_t>& positions) {
    auto part = Json::array();
    for (const auto i : positions) part.push_back(entries[i]);
    // Invalid UTF-8 is replaced, as dump() would otherwise throw on it.
    return part.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string entriesCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

// The limit counts bytes. The callers pass entries dumped with non-ASCII characters escaped, so
// the cut cannot fall inside a UTF-8 sequence.
std::string cutShort(std::string text, std::size_t limit) {
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

// The text is kept beside the parsed entries because the rule file's digest is taken over the
// bytes as read, not over a new dump.
struct ReadRules {
    std::string text;
    Json entries;
};

// A file that cannot be read, does not parse or holds something other than an array gives nullopt;
// parse errors do not throw. An empty array is accepted.
std::optional<ReadRules> readRules(const std::filesystem::path& source) {
    auto text = readWholeFileText(source);
    if (!text) return std::nullopt;
    auto entries = Json::parse(*text, nullptr, false);
    if (!entries.is_array()) return std::nullopt;
    return ReadRules{std::move(*text), std::move(entries)};
}

// Entries that each compile alone can choke together (filters that multiply one
// another's automaton): then the entry whose addition makes the shortest prefix choke,
// in the file's order, is the one to leave out. Found by halving the prefix's length;
// the whole file is compiled first, as it may have been stopped for the machine's load
// rather than for its entries.
ChokingEntries chokingPrefixEnd(std::size_t entryCount,
                                const std::function<PartCompile(const std::vector<std::size_t>&)>& compile,
                                const std::function<bool()>& outOfTime) {
    ChokingEntries found;
    const auto prefix = [](std::size_t length) {
        std::vector<std::size_t> out(length);
        for (std::size_t i = 0; i < length; ++i) out[i] = i;
        return out;
    };
    // The shortest choking prefix is longer than `cleared` and at most `chokes` entries.
    std::size_t cleared = 0, chokes = entryCount + 1;
    // With 8 entries where prefixes of 5 and more choke, the lengths tried are 8, 4, 6 and 5; then
    // cleared is 4 and chokes is 5, and position 4 is the one. If the whole file compiles, cleared
    // becomes 8 beside the starting value 9 and the loop ends after one compile.
    for (std::size_t length = entryCount; cleared + 1 < chokes && length > cleared;
         length = cleared + (chokes - cleared) / 2) {
        const auto verdict = outOfTime() ? PartCompile::outOfTime : compile(prefix(length));
        if (verdict == PartCompile::outOfTime) {
            // The entries that may still be the one.
            for (std::size_t i = cleared; i < std::min(chokes, entryCount); ++i) found.uncleared.push_back(i);
            return found;
        }
        (verdict == PartCompile::chokes ? chokes : cleared) = length;
    }
    // chokes is still entryCount + 1 when no prefix choked, and then no entry is blamed.
    if (chokes <= entryCount) found.choking.push_back(chokes - 1);
    return found;
}

}  // namespace

// Compiles groups and splits those that choke until single entries remain. With 8 entries, two
// parts and entry 5 choking, {0-3} is cleared, {4-7} splits, {6,7} is cleared, {4,5} splits, and 5
// is found after 6 compiles. Both result lists come back sorted, and callers rely on that for
// choking.
ChokingEntries findChokingEntries(std::size_t entryCount,
                                  const std::function<PartCompile(const std::vector<std::size_t>&)>& compile,
                                  const std::function<bool()>& outOfTime, std::size_t parts) {
    std::vector<std::size_t> all(entryCount);
    for (std::size_t i = 0; i < entryCount; ++i) all[i] = i;
    ChokingEntries found;
    // First in, first out: the large groups are all tried before the smaller ones, so much of the
    // file may be cleared before time runs out.
    std::deque<std::vector<std::size_t>> waiting;
    for (auto& group : split(all, parts)) waiting.push_back(std::move(group));
    bool timeUp = false;
    while (!waiting.empty()) {
        auto group = std::move(waiting.front());
        waiting.pop_front();
        if (group.empty()) continue;
        // Once time is up it stays up: the loop goes on only to move every waiting group to
        // uncleared, without compiling or asking again.
        const auto verdict = timeUp || outOfTime() ? PartCompile::outOfTime : compile(group);
        if (verdict == PartCompile::outOfTime) {
            timeUp = true;
            found.uncleared.insert(found.uncleared.end(), group.begin(), group.end());
            continue;
        }
        if (verdict == PartCompile::cleared) continue;
        if (group.size() == 1) {
            found.choking.push_back(group.front());
            continue;
        }
        // A group here has at least two entries, so split() makes each piece smaller and the loop
        // ends.
        for (auto& smaller : split(group, parts)) waiting.push_back(std::move(smaller));
    }
    // Only when every entry was cleared alone or in a group is the blame sought in their
    // combination. found is empty at this point, so replacing it loses nothing.
    if (found.choking.empty() && !timeUp) found = chokingPrefixEnd(entryCount, compile, outOfTime);
    std::sort(found.choking.begin(), found.choking.end());
    std::sort(found.uncleared.begin(), found.uncleared.end());
    return found;
}

// Positions count from zero, while the log counts from one. origins_ has to return one item for
// each position, as both loops index it alongside; an empty item means that the origin is unknown,
// and the entry's own text then stands in for it in the notice.
void ChokingEntrySearch::logLeftOut(const std::string& identifier, const std::filesystem::path& source,
                                    const nlohmann::ordered_json& entries, const std::vector<std::size_t>& positions,
                                    const char* how) const {
    const auto origins = origins_(source, positions);
    std::vector<std::string> told;
    for (std::size_t i = 0; i < positions.size(); ++i)
        told.push_back(origins[i].empty() ? cutShort(entries[positions[i]].dump(-1, ' ', true, Json::error_handler_t::replace), 120)
                                          : origins[i]);
    notices_.leftOut(identifier, told);
    for (std::size_t i = 0; i < positions.size(); ++i)
        LogError("Content blocker " + identifier + ": WebKit cannot compile entry " + std::to_string(positions[i] + 1) +
                 " of " + source.string() + " within the workers' bounds" + how + ": " +
                 cutShort(entries[positions[i]].dump(-1, ' ', true, Json::error_handler_t::replace), 300) +
                 (origins[i].empty() ? "" : ", from " + origins[i]) + "; it is left out and the other entries are compiled");
}

// Both records lie beside the store: for a store named "s" they are "s.choking" and
// "s.unfinished-searches". notices_ takes the member clock_, as the parameter has been moved from
// by then; clock_ must therefore be declared before notices_ in the class.
ChokingEntrySearch::ChokingEntrySearch(const std::filesystem::path& store, std::filesystem::path workerFolder,
                                       std::shared_ptr<runtime::Clock> clock, std::chrono::milliseconds timeLimit,
                                       Origins origins, std::function<std::optional<std::string>()> webKitVersion,
                                       std::filesystem::path noticeFile)
    : memoryFile_(store.parent_path() / (store.filename().string() + ".choking")),
      unfinishedFolder_(store.parent_path() / (store.filename().string() + ".unfinished-searches")),
      workerFolder_(std::move(workerFolder)),
      clock_(std::move(clock)),
      timeLimit_(timeLimit),
      origins_(std::move(origins)),
      webKitVersion_(std::move(webKitVersion)),
      notices_(std::move(noticeFile), clock_) {}

// "webkit <version>", then the SHA-256 of each entry's text, oldest first.
std::vector<std::string> ChokingEntrySearch::remembered(const std::string& webKitVersion) const {
    std::vector<std::string> digests;
    const auto text = readWholeFileText(memoryFile_);
    // A file of another WebKit version counts as empty. It stays on disk until the next remember()
    // replaces it under the new version.
    if (!text || !text->starts_with("webkit " + webKitVersion + "\n")) return digests;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        if (line.size() == 64) digests.push_back(line);
    return digests;
}

// Tells only that the file exists, not that its digests belong to the present WebKit version.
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
    // Read again under the lock, since a list read earlier could lack what another search has just
    // added, and writing it back would drop that.
    auto kept = remembered(*webKitVersion);
    std::set<std::string> known(kept.begin(), kept.end());
    for (const auto& digest : digests)
        if (known.insert(digest).second) kept.push_back(digest);
    // New digests are appended, so cutting from the front drops the oldest.
    if (kept.size() > kMostRemembered) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kMostRemembered));
    std::string text = "webkit " + *webKitVersion + "\n";
    for (const auto& digest : kept) text += digest + "\n";
    if (auto failed = writeFileAtomically(memoryFile_, text))
        LogError("Content blockers: cannot remember the entries WebKit chokes on in " + memoryFile_.string() + ": " +
                 failed.message() + "; they are searched for again at the next change");
}

// Returns nullopt when the file should be compiled as it is: no digest is known for this WebKit
// version, the rules cannot be read, or none of their entries is known. Otherwise the positions in
// both lists index the full source file, which look() depends on when it is given these rules as
// before.
std::optional<ChokingEntrySearch::Rules> ChokingEntrySearch::withoutRemembered(const std::string& identifier,
                                                                               const std::filesystem::path& source) const {
    const auto webKitVersion = webKitVersion_();
    const auto digests = webKitVersion ? remembered(*webKitVersion) : std::vector<std::string>();
    if (digests.empty()) return std::nullopt;
    const std::set<std::string> known(digests.begin(), digests.end());
    const auto rules = readRules(source);
    if (!rules) return std::nullopt;
    Rules out{workerFolder_ / (identifier + ".without-choking.json"), sha256HexOfText(rules->text), {}, {}};
    // Entries are matched by content, so a known one is recognised wherever it has moved to in the
    // file.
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

std::optional<ChokingEntrySearch::Unfinished> ChokingEntrySearch::unfinished(const std::string& identifier) const {
    const auto text = readWholeFileText(unfinishedFolder_ / identifier);
    if (!text) return std::nullopt;
    const auto webKitVersion = webKitVersion_();
    // Without a known version the record can be neither used nor discarded, so it stays for a
    // later call.
    if (!webKitVersion) return std::nullopt;
    std::istringstream lines(*text);
    std::string version, rules, cleared;
    std::getline(lines, version);
    std::getline(lines, rules);
    std::getline(lines, cleared);
    if (version != "webkit " + *webKitVersion || !rules.starts_with("rules ") || !cleared.starts_with("cleared ")) {
        // Another WebKit (or a damaged record): what that one was stuck on tells nothing of this one.
        forgetUnfinished(identifier);
        return std::nullopt;
    }
    // The offsets skip "rules " (6) and "cleared " (8), whose presence was checked above: "cleared
    // 120" gives 120. A count that is not a number reads as 0.
    Unfinished out{rules.substr(6), std::strtoull(cleared.c_str() + 8, nullptr, 10), {}};
    for (std::string line; std::getline(lines, line);)
        if (line.size() == 64) out.suspects.insert(line);
    return out;
}

void ChokingEntrySearch::keepUnfinished(const std::string& identifier, const Unfinished& kept) const {
    const auto webKitVersion = webKitVersion_();
    std::error_code ec;
    std::filesystem::create_directories(unfinishedFolder_, ec);
    // Holds the failure of either step, so that the message below can name it; a folder that
    // already exists is no failure.
    auto failed = ec;
    if (webKitVersion && !failed) {
        // "webkit <version>", "rules <SHA-256 of the rule file>", "cleared <count>", then
        // the SHA-256 of each entry's text not cleared.
        std::string text = "webkit " + *webKitVersion + "\nrules " + kept.ruleFileDigest + "\ncleared " +
                           std::to_string(kept.cleared) + "\n";
        for (const auto& digest : kept.suspects) text += digest + "\n";
        failed = writeFileAtomically(unfinishedFolder_ / identifier, text);
    }
    if (!webKitVersion || failed)
        LogError("Content blocker " + identifier + ": cannot remember where its search stopped in " +
                 (unfinishedFolder_ / identifier).string() + ": " +
                 (failed ? failed.message() : std::string("no worker tells its WebKit version")) +
                 "; the next compile of its rules searches the whole file again");
}

// A record that does not exist is no error, so callers need not check first.
void ChokingEntrySearch::forgetUnfinished(const std::string& identifier) const {
    std::error_code ec;
    std::filesystem::remove(unfinishedFolder_ / identifier, ec);
}

// True only for the very rule file the search ran out on; after any change to its bytes the digest
// differs. Asking may also delete a record of another WebKit version, through unfinished().
bool ChokingEntrySearch::ranOutOn(const std::string& identifier, const std::string& ruleFileDigest) const {
    const auto stopped = unfinished(identifier);
    return stopped && stopped->ruleFileDigest == ruleFileDigest;
}

// Stores the searcher's record under this blocker's name as well, so its next search can resume
// from it. If the searcher has none, this blocker's own record is left as it was, but the notice
// is copied either way.
void ChokingEntrySearch::shareRanOut(const std::string& identifier, const std::string& searcher) const {
    if (const auto stopped = unfinished(searcher)) keepUnfinished(identifier, *stopped);
    notices_.copy(searcher, identifier);
}

// Narrows the search to the entries the last one had not cleared. They are found by digest, so
// this works although the rule file has changed since. An empty result means there was no usable
// record, no readable rules or no suspect left.
ChokingEntrySearch::Found ChokingEntrySearch::resume(const std::string& identifier, const std::filesystem::path& source,
                                                     const std::optional<Rules>& before, Wait& wait,
                                                     const CompilePart& compilePart) const {
    const auto stopped = unfinished(identifier);
    const auto rules = stopped ? readRules(source) : std::nullopt;
    if (!rules) return {};
    std::vector<std::size_t> candidates;
    const auto among = [&](std::size_t i) {
        if (stopped->suspects.count(sha256HexOfText(entryText(rules->entries[i])))) candidates.push_back(i);
    };
    // Entries already left out are not tried again; only those in the reduced file can have
    // stopped the worker.
    if (before) {
        for (const auto i : before->keptPositions) among(i);
    } else {
        for (std::size_t i = 0; i < rules->entries.size(); ++i) among(i);
    }
    if (candidates.empty()) {
        LogInfo("Content blocker " + identifier + ": its rules no longer hold an entry its last search had not cleared");
        forgetUnfinished(identifier);
        return {};
    }
    LogError("Content blocker " + identifier + ": its last search ran out of time; looking first among the " +
             entriesCount(candidates.size()) + " of " + source.string() + " it had not cleared");
    // The earlier count of cleared entries goes along, as it shows that the worker is able to
    // compile something.
    return look(identifier, source, rules->entries, sha256HexOfText(rules->text), candidates, stopped->cleared, before,
                true, wait, compilePart);
}

ChokingEntrySearch::Found ChokingEntrySearch::search(const std::string& identifier, const std::filesystem::path& source,
                                                     const std::optional<Rules>& before, const WorkerOutcome& stopped,
                                                     Wait& wait, const CompilePart& compilePart) const {
    const auto rules = readRules(source);
    if (!rules) return {};
    std::vector<std::size_t> candidates;
    if (before) {
        candidates = before->keptPositions;
    } else {
        for (std::size_t i = 0; i < rules->entries.size(); ++i) candidates.push_back(i);
    }
    // A single candidate cannot be divided.
    if (candidates.size() < 2) return {};
    LogError("Content blocker " + identifier + ": the filter compiler " + stopped.describe() + " on " + source.string() +
             "; looking for the entries WebKit cannot compile within the workers' bounds");
    return look(identifier, source, rules->entries, sha256HexOfText(rules->text), candidates, 0, before, false, wait,
                compilePart);
}

// The common part of search() and resume(). Three numberings meet here: the search returns
// positions in candidates, candidates holds positions in entries, and entries follows the source
// file. A result must pass through candidates before it is used on entries.
ChokingEntrySearch::Found ChokingEntrySearch::look(const std::string& identifier, const std::filesystem::path& source,
                                                   const Json& entries, const std::string& ruleFileDigest,
                                                   const std::vector<std::size_t>& candidates,
                                                   std::size_t clearedBefore, const std::optional<Rules>& before,
                                                   bool resuming, Wait& wait, const CompilePart& compilePart) const {
    const auto scratch = workerFolder_ / (identifier + ".search");
    const auto partFile = scratch / "part.json";
    std::error_code ec;
    // Removes what an interrupted search may have left behind, including its store.
    std::filesystem::remove_all(scratch, ec);
    std::filesystem::create_directories(scratch, ec);
    if (ec) {
        LogError("Content blocker " + identifier + ": cannot make " + scratch.string() + ": " + ec.message());
        return {};
    }
    const auto began = clock_->now();
    // Set once for each Wait, so a search that follows a resumed one gets only the time that is
    // left, not a new limit.
    if (!wait.deadline) wait.deadline = began + timeLimit_;
    const auto deadline = *wait.deadline;
    // The row tells when the whole wait ends at the latest: this search, then the whole
    // compile, which may be stopped again after a resumed one, another search within the
    // same time and the compile after it.
    notices_.waiting(identifier, CompileNotices::Waiting{wait.began,
                                                         deadline + wait.compileLimit * (resuming ? 2 : 1),
                                                         wait.stoppedAfter, resuming ? candidates.size() : 0,
                                                         wait.hasPrevious});
    bool failed = false;
    const auto found = findChokingEntries(
        candidates.size(),
        [&](const std::vector<std::size_t>& part) {
            std::vector<std::size_t> positions;
            // With candidates {2, 5, 9}, part {1} stands for entry 5 of the file.
            for (const auto i : part) positions.push_back(candidates[i]);
            const auto bytes = entriesText(entries, positions);
            if (failed || writeFileAtomically(partFile, bytes)) {
                failed = true;
                // The search treats this verdict as final and compiles nothing more; the failed
                // flag then has the result thrown away below.
                return PartCompile::outOfTime;  // ends the search
            }
            return compilePart(scratch / "store", partFile, bytes.size(), deadline);
        },
        [&] { return clock_->now() >= deadline || wait.superseded(); });
    const auto ended = clock_->now();
    // Added up over all searches of the wait, while searchEnded keeps the end of the last one.
    wait.searching += ended - began;
    wait.searchEnded = ended;
    // Now that the end is known, the forecast can shrink. With a compile limit of 60 s, a search
    // ended at 100 s and a deadline at 300 s, a plain search gives 160 s, while a resumed one
    // gives max(160, 300) + 60 = 360 s, as another search may still use the time up to the
    // deadline.
    notices_.waiting(identifier, CompileNotices::Waiting{
                                     wait.began,
                                     resuming ? std::max(ended + wait.compileLimit, deadline) + wait.compileLimit
                                              : ended + wait.compileLimit,
                                     wait.stoppedAfter, resuming ? candidates.size() : 0, wait.hasPrevious});
    std::filesystem::remove_all(scratch, ec);
    if (failed) {
        LogError("Content blocker " + identifier + ": cannot write parts of its rule file into " + scratch.string());
        return {};
    }

    // A stop tells of the entries only when the worker compiled something within its
    // bounds: one that fails whatever it is given makes every entry choke alone.
    const std::size_t cleared = candidates.size() - found.choking.size() - found.uncleared.size();
    // With 8 candidates, 1 choking and 2 uncleared, 5 are cleared. In a resumed search every
    // suspect may rightly choke; clearedBefore then still shows that the worker can compile, so
    // their stops count.
    const bool stopsTellOfEntries = cleared + clearedBefore > 0;
    std::vector<std::size_t> choking;
    std::vector<std::string> digests;
    for (const auto i : found.choking) {
        choking.push_back(candidates[i]);
        digests.push_back(sha256HexOfText(entryText(entries[candidates[i]])));
    }
    // Otherwise nothing is remembered: digests stored after such a run would leave out good
    // entries from then on.
    if (stopsTellOfEntries) {
        remember(digests);
        logLeftOut(identifier, source, entries, choking, "");
    }

    if (wait.superseded()) {
        // What it found is remembered all the same; nothing else of these rules matters.
        notices_.waiting(identifier, std::nullopt);
        return {};
    }
    // Checked before any rules are written: with entries still open, a reduced file might choke
    // again.
    if (!found.uncleared.empty()) {
        Unfinished kept{ruleFileDigest, clearedBefore + cleared, {}};
        for (const auto i : found.uncleared) kept.suspects.insert(sha256HexOfText(entryText(entries[candidates[i]])));
        // These were not remembered above, so they stay suspects and are tried again by the next
        // search.
        if (!stopsTellOfEntries) kept.suspects.insert(digests.begin(), digests.end());
        keepUnfinished(identifier, kept);
        wait.ranOut = true;
        wait.uncleared = kept.suspects.size();
        LogError("Content blocker " + identifier + ": the search for the entries WebKit cannot compile ran out of its " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeLimit_).count()) + " s with " +
                 entriesCount(kept.suspects.size()) + " of " + source.string() +
                 " not cleared; nothing of it is compiled and the blocker keeps its previous filter; the next change "
                 "of its rules looks among those entries first");
        return {std::nullopt, true};
    }
    // The search came to its end, so an older record has nothing left to tell.
    forgetUnfinished(identifier);
    // No entry to blame: the caller gets neither reduced rules nor the ran-out mark.
    if (choking.empty() || !stopsTellOfEntries) return {};

    // Entries left out before the search must stay out, so both lists are merged; the set also
    // puts them in file order. Both index the same entries, so before has to come from the same
    // rule file.
    std::set<std::size_t> leftOut(choking.begin(), choking.end());
    if (before) leftOut.insert(before->leftOut.begin(), before->leftOut.end());
    // The same path that withoutRemembered() writes, so the new file takes the place of its
    // reduced rules.
    Rules out{workerFolder_ / (identifier + ".without-choking.json"), ruleFileDigest, {}, {leftOut.begin(), leftOut.end()}};
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!leftOut.count(i)) out.keptPositions.push_back(i);
    if (auto failedWrite = writeFileAtomically(out.file, entriesText(entries, out.keptPositions))) {
        LogError("Content blocker " + identifier + ": cannot write " + out.file.string() + ": " + failedWrite.message());
        return {};
    }
    return {std::move(out), false};
}

void ChokingEntrySearch::compileEnded(const std::string& identifier, const Wait& wait, bool compiled) const {
    // Without a search there was no waiting notice to close.
    if (!wait.searchEnded) return;
    using End = CompileNotices::Waited::End;
    CompileNotices::Waited waited;
    // Running out goes before compiled, whatever the caller passes.
    waited.end = wait.ranOut ? End::ranOut : compiled ? End::compiled : End::failed;
    waited.searchLimit = timeLimit_;
    waited.stoppedAfter = wait.stoppedAfter;
    waited.searching = wait.searching;
    // After a search that ran out the rest is not compiled, so there is no such time to report.
    if (!wait.ranOut) waited.compilingRest = clock_->now() - *wait.searchEnded;
    waited.uncleared = wait.uncleared;
    waited.hasPrevious = wait.hasPrevious;
    notices_.waited(identifier, waited);
}

}  // namespace tessiva::platform
