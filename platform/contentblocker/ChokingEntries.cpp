// The search for entries WebKit chokes on, after a compile worker was stopped at its bounds.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/contentblocker/ChokingEntrySearch.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/FileText.h"
#include "platform/paths/AtomicFile.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

// Looks for the entries that stopped a compile worker at its bounds and writes a rule file without
// them. The rule file is parsed, findChokingEntries picks groups of positions, and each group is
// written to a scratch file and compiled by a worker of its own. Positions index the source's
// array throughout, so the results can be traced back to the entries' origins. Each compile gives
// up the worker slot and takes it anew, so the search must be entered with a slot held and leaves
// with one held.
std::string entriesText(const nlohmann::ordered_json& entries, const std::vector<std::size_t>& positions) {
    auto part = nlohmann::ordered_json::array();
    for (const auto i : positions) part.push_back(entries[i]);
    return part.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string cutShort(std::string text, std::size_t limit) {
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

}  // namespace

std::optional<ContentBlockerHost::ChokeFreeRules> ContentBlockerHost::withoutChokingEntries(
    const std::string& identifier, const std::filesystem::path& source, const WorkerOutcome& stopped) const {
    const auto text = readWholeFileText(source);
    const auto entries = text ? nlohmann::ordered_json::parse(*text, nullptr, false) : nlohmann::ordered_json();
    // Unreadable or damaged text gives no array and ends here, as does a file with fewer than two
    // entries, which cannot be divided.
    if (!entries.is_array() || entries.size() < 2) return std::nullopt;
    LogError("Content blocker " + identifier + ": the filter compiler " + stopped.describe() + " on " + source.string() +
             "; looking for the entries WebKit cannot compile within the workers' bounds");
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
    const auto choking = findChokingEntries(entries.size(), [&](const std::vector<std::size_t>& part) {
        const auto bytes = entriesText(entries, part);
        // A returned error code counts as true. After one failed write the remaining parts are
        // answered without a compile, so the search runs out quickly.
        if (failed || writeFileAtomically(partFile, bytes)) {
            failed = true;
            return false;
        }
        // Between parts the blockers waiting for a worker go first: whole rule files are
        // larger than any part.
        releaseSlot();
        // The slot is asked for by the part's size, not by the whole file's.
        takeSlot(bytes.size());
        const auto outcome = runWorkerProcess(program_, {(scratch / "store").string(), identifier, partFile.string()},
                                              compileTimeLimit(bytes.size()), *clock_, compileEnvironment(), workerBounds());
        // Only a stop at the bounds counts as choking; a worker that fails in another way does not
        // put the blame on its part.
        return outcome.stoppedAtBound();
    });
    std::filesystem::remove_all(scratch, ec);
    if (failed) LogError("Content blocker " + identifier + ": cannot write parts of its rule file into " + scratch.string());
    if (choking.empty()) return std::nullopt;
    ChokeFreeRules rules{workerFolder_ / (identifier + ".without-choking.json"), sha256HexOfText(*text), {}, choking};
    // One pass is enough because choking is sorted: with 5 entries and choking {1, 3}, next moves
    // on at 1 and 3, and {0, 2, 4} are kept.
    for (std::size_t i = 0, next = 0; i < entries.size(); ++i) {
        if (next < choking.size() && choking[next] == i)
            ++next;
        else
            rules.keptPositions.push_back(i);
    }
    const auto origins = leftOutOrigins(source, choking);
    for (std::size_t i = 0; i < choking.size(); ++i) {
        LogError("Content blocker " + identifier + ": WebKit cannot compile entry " + std::to_string(choking[i] + 1) +
                 " of " + source.string() + " within the workers' bounds: " +
                 cutShort(entries[choking[i]].dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace), 300) +
                 (origins[i].empty() ? "" : ", from " + origins[i]) + "; it is left out and the other entries are compiled");
    }
    if (auto failedWrite = writeFileAtomically(rules.file, entriesText(entries, rules.keptPositions))) {
        LogError("Content blocker " + identifier + ": cannot write " + rules.file.string() + ": " + failedWrite.message());
        return std::nullopt;
    }
    return rules;
}

}  // namespace tessiva::platform
