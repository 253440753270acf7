#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/contentblocker/WorkerProcess.h"
#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// What findChokingEntries found: the entries that each, alone, keep a compile from
// ending within its bounds, and those it had not cleared when its time ran out.
struct ChokingEntries {
    std::vector<std::size_t> choking;
    std::vector<std::size_t> uncleared;
};

// Finds the entries of a rule file of `entryCount` entries that each, alone, keep a
// compile from ending within its bounds. `chokes` compiles the entries at the given
// positions and tells whether it was stopped at a bound. The entries are split into
// `parts` groups and only a group that chokes is split again, so one such entry among
// n costs about log(n)/log(parts) stopped compiles, and the good groups together about
// one whole compile per level. Once `outOfTime` answers true no other group is
// compiled: the groups not cleared yet are told as uncleared. Positions come in order;
// nothing when no single entry chokes (the whole was too much, not one entry) or every
// one does (the worker fails whatever it is given).
ChokingEntries findChokingEntries(std::size_t entryCount,
                                  const std::function<bool(const std::vector<std::size_t>&)>& chokes,
                                  const std::function<bool()>& outOfTime = [] { return false; },
                                  std::size_t parts = 16);

// The entries of a blocker's rule file that WebKit cannot compile within the workers'
// bounds: it can choke on a single entry for many minutes and gigabytes. They are
// searched for in parts compiled in a scratch store after a worker was stopped at a
// bound, and each one found is remembered by its own text (with the WebKit version, in
// "<store>.choking"), so that any later rule file holding it leaves it out before it
// compiles: an entry costs its search once, not at every change. One search takes at
// most its time limit, plus the part compile under way then; what it has not cleared
// by then is left out of that compile, and not remembered.
class ChokingEntrySearch {
public:
    // The rule file without the entries left out, in the worker folder.
    struct Rules {
        std::filesystem::path file;
        std::string ruleFileDigest;              // of the rule-file bytes read
        std::vector<std::size_t> keptPositions;  // where each kept entry stands in the rule file
        std::vector<std::size_t> leftOut;        // in order
    };
    // Compiles the part written to `part` (of that many bytes) into the scratch store
    // `store`; true when the worker was stopped at a bound.
    using CompilePart = std::function<bool(const std::filesystem::path& store, const std::filesystem::path& part,
                                           std::size_t bytes)>;
    // Where the entries at these positions of the rule file came from, in their order;
    // empty texts when nothing tells.
    using Origins = std::function<std::vector<std::string>(const std::filesystem::path& source,
                                                            const std::vector<std::size_t>& positions)>;

    static constexpr std::size_t kMostRemembered = 1000;

    // `webKitVersion`: the workers' WebKit, when known; asked only when an entry is to be
    // remembered or looked up.
    ChokingEntrySearch(const std::filesystem::path& store, std::filesystem::path workerFolder,
                       std::shared_ptr<runtime::Clock> clock, std::chrono::milliseconds timeLimit, Origins origins,
                       std::function<std::optional<std::string>()> webKitVersion);

    // Whether any entry is remembered (reading a rule file for them costs a parse).
    bool remembersAny() const;
    // The rule file without the entries remembered as choking this WebKit; nothing when
    // it holds none (or is no list of entries).
    std::optional<Rules> withoutRemembered(const std::string& identifier, const std::filesystem::path& source) const;
    // What the blocker's user is told of its compile: the search under way, and the
    // entries it leaves out as ones WebKit cannot compile in time, by where they came from;
    // empty when neither. A compile begins by forgetting what the one before told.
    std::string notice(const std::string& identifier) const;
    void forgetNotice(const std::string& identifier) const;
    // After a worker compiling `source` (less what `before` left out) was stopped: the
    // rule file without every entry that chokes, those of `before` too; nothing when no
    // single entry chokes or the parts cannot be written.
    std::optional<Rules> search(const std::string& identifier, const std::filesystem::path& source,
                                const std::optional<Rules>& before, const WorkerOutcome& stopped,
                                const CompilePart& compilePart) const;

private:
    std::vector<std::string> remembered(const std::string& webKitVersion) const;
    void remember(const std::vector<std::string>& digests) const;
    // Logs each entry left out by its number, its text and where it came from, and adds
    // it to the blocker's notice.
    void logLeftOut(const std::string& identifier, const std::filesystem::path& source,
                    const nlohmann::ordered_json& entries, const std::vector<std::size_t>& positions,
                    const char* how) const;
    void noteSearching(const std::string& identifier, bool searching) const;

    struct Notice {
        bool searching = false;
        std::vector<std::string> leftOut;  // where each came from, or its text
    };

    std::filesystem::path memoryFile_;
    std::filesystem::path workerFolder_;
    std::shared_ptr<runtime::Clock> clock_;
    std::chrono::milliseconds timeLimit_;
    Origins origins_;
    std::function<std::optional<std::string>()> webKitVersion_;
    mutable std::mutex memoryMutex_;
    mutable std::mutex noticeMutex_;
    mutable std::map<std::string, Notice> notices_;
};

}  // namespace tessiva::platform
