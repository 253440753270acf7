#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/contentblocker/CompileNotices.h"
#include "platform/contentblocker/WorkerProcess.h"
#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// How a compile of part of a rule file went, for the search: within its bounds, stopped
// at one of them, or cut at the end of the search's time, which tells nothing of it.
enum class PartCompile { cleared, chokes, outOfTime };

// What findChokingEntries found: the entries that each, alone, keep a compile from
// ending within its bounds, and those it had not cleared when its time ran out.
struct ChokingEntries {
    std::vector<std::size_t> choking;
    std::vector<std::size_t> uncleared;
};

// Finds the entries of a rule file of `entryCount` entries that each, alone, keep a
// compile from ending within its bounds. `compile` compiles the entries at the given
// positions. The entries are split into `parts` groups and only a group that chokes is
// split again, so one such entry among n costs about log(n)/log(parts) stopped
// compiles, and the good groups together about one whole compile per level. Once
// `outOfTime` answers true, or a part's compile was cut at the end of the time, no other
// group is compiled: the groups not cleared yet are told as uncleared. Positions come in
// order. When no entry chokes alone though the whole file did, the entry whose addition
// makes the shortest prefix in order choke is the one found (entries that each compile
// at once can multiply one another). Every entry choking alone may tell of the worker
// rather than of the entries: the caller judges that.
ChokingEntries findChokingEntries(std::size_t entryCount,
                                  const std::function<PartCompile(const std::vector<std::size_t>&)>& compile,
                                  const std::function<bool()>& outOfTime = [] { return false; },
                                  std::size_t parts = 16);

// The entries of a blocker's rule file that WebKit cannot compile within the workers'
// bounds: it can choke on a single entry for many minutes and gigabytes. They are
// searched for in parts compiled in a scratch store after a worker was stopped at a
// bound, and each one found is remembered by its own text (with the WebKit version, in
// "<store>.choking"), so that any later rule file holding it leaves it out before it
// compiles: an entry costs its search once, not at every change. The searches of one
// compile end within one time limit; one that runs out compiles nothing (no good entry
// is ever left out for it), so the blocker keeps its previous filter, and the entries it
// had not cleared are remembered for the blocker ("<store>.unfinished-searches/<id>"):
// the same rule file is not compiled again, and the next one looks among them first.
class ChokingEntrySearch {
public:
    using TimePoint = runtime::Clock::TimePoint;
    using Duration = runtime::Clock::Duration;

    // The rule file without the entries left out, in the worker folder.
    struct Rules {
        std::filesystem::path file;
        std::string ruleFileDigest;              // of the rule-file bytes read
        std::vector<std::size_t> keptPositions;  // where each kept entry stands in the rule file
        std::vector<std::size_t> leftOut;        // in order
    };
    // Compiles the part written to `part` (of that many bytes) into the scratch store
    // `store`, ending by `deadline`.
    using CompilePart = std::function<PartCompile(const std::filesystem::path& store, const std::filesystem::path& part,
                                                  std::size_t bytes, TimePoint deadline)>;
    // Where the entries at these positions of the rule file came from, in their order;
    // empty texts when nothing tells.
    using Origins = std::function<std::vector<std::string>(const std::filesystem::path& source,
                                                            const std::vector<std::size_t>& positions)>;
    // One compile's wait: its searches share one time bound, and the blocker's row tells
    // how long the whole wait is. The host fills in the first four.
    struct Wait {
        TimePoint began;                     // when the compile began
        Duration compileLimit{};             // the time limit of a compile of the whole rule file
        bool hasPrevious = true;             // a filter compiled before serves meanwhile
        Duration stoppedAfter{};             // how long the whole compile ran before it was stopped
        std::optional<TimePoint> deadline;   // set by the first search
        std::optional<TimePoint> searchEnded;
        Duration searching{};
        bool ranOut = false;
        std::size_t uncleared = 0;
        // Newer rules replaced the blocker's: the search ends, keeping only what it found.
        std::function<bool()> superseded = [] { return false; };
    };
    // How a search ended: the rules to compile in place of the rule file, or out of time
    // (nothing is to be compiled), or neither when it found nothing new.
    struct Found {
        std::optional<Rules> rules;
        bool ranOut = false;
    };

    static constexpr std::size_t kMostRemembered = 1000;

    // `webKitVersion`: the workers' WebKit, when known; asked only when an entry is to be
    // remembered or looked up. `noticeFile`: where what the blockers' rows say is kept.
    ChokingEntrySearch(const std::filesystem::path& store, std::filesystem::path workerFolder,
                       std::shared_ptr<runtime::Clock> clock, std::chrono::milliseconds timeLimit, Origins origins,
                       std::function<std::optional<std::string>()> webKitVersion, std::filesystem::path noticeFile);

    // Whether any entry is remembered (reading a rule file for them costs a parse).
    bool remembersAny() const;
    // The rule file without the entries remembered as choking this WebKit; nothing when
    // it holds none (or is no list of entries).
    std::optional<Rules> withoutRemembered(const std::string& identifier, const std::filesystem::path& source) const;
    // Whether a search of the blocker ran out of time on these very rule-file bytes, with
    // this WebKit: compiling them again would only repeat its stop and its search.
    bool ranOutOn(const std::string& identifier, const std::string& ruleFileDigest) const;

    // The blocker holds the very rules whose search of blocker `searcher` ran out: it
    // stands where that search stopped, for its row, a restart and its next change.
    void shareRanOut(const std::string& identifier, const std::string& searcher) const;

    // What the blocker's user is told of its compile (CompileNotices); empty when nothing.
    // A compile of its rule file begins by forgetting what the one before told.
    std::string notice(const std::string& identifier) const { return notices_.text(identifier); }
    void forgetNotice(const std::string& identifier) const { notices_.forget(identifier); }

    // Before a compile of `source` (less what `before` left out): when a search of the
    // blocker ran out before and the file still holds entries it had not cleared, looks
    // among them first, so that the compile neither stops on them again nor searches
    // the whole file anew.
    Found resume(const std::string& identifier, const std::filesystem::path& source,
                 const std::optional<Rules>& before, Wait& wait, const CompilePart& compilePart) const;
    // After a worker compiling `source` (less what `before` left out) was stopped: the
    // rule file without every entry that chokes, those of `before` too; out of time when
    // the search ran out before it cleared every part; nothing when no single entry
    // chokes or the parts cannot be written.
    Found search(const std::string& identifier, const std::filesystem::path& source,
                 const std::optional<Rules>& before, const WorkerOutcome& stopped, Wait& wait,
                 const CompilePart& compilePart) const;
    // The compile ended, whole (`compiled`) or not: when it searched, its row tells how
    // long the whole wait took and how it ended.
    void compileEnded(const std::string& identifier, const Wait& wait, bool compiled) const;

private:
    // The entries of a search that ran out had not cleared, by the SHA-256 of their text.
    struct Unfinished {
        std::string ruleFileDigest;
        std::size_t cleared = 0;  // entries it had cleared: the worker compiles within its bounds
        std::set<std::string> suspects;
    };
    std::optional<Unfinished> unfinished(const std::string& identifier) const;
    void keepUnfinished(const std::string& identifier, const Unfinished& unfinished) const;
    void forgetUnfinished(const std::string& identifier) const;

    // Looks among the entries at `candidates`; `clearedBefore`: entries an earlier search
    // of the blocker cleared.
    Found look(const std::string& identifier, const std::filesystem::path& source,
               const nlohmann::ordered_json& entries, const std::string& ruleFileDigest,
               const std::vector<std::size_t>& candidates, std::size_t clearedBefore,
               const std::optional<Rules>& before, bool resuming, Wait& wait, const CompilePart& compilePart) const;
    std::vector<std::string> remembered(const std::string& webKitVersion) const;
    void remember(const std::vector<std::string>& digests) const;
    // Logs each entry left out by its number, its text and where it came from, and adds
    // it to the blocker's notice.
    void logLeftOut(const std::string& identifier, const std::filesystem::path& source,
                    const nlohmann::ordered_json& entries, const std::vector<std::size_t>& positions,
                    const char* how) const;

    std::filesystem::path memoryFile_;
    std::filesystem::path unfinishedFolder_;
    std::filesystem::path workerFolder_;
    std::shared_ptr<runtime::Clock> clock_;
    std::chrono::milliseconds timeLimit_;
    Origins origins_;
    std::function<std::optional<std::string>()> webKitVersion_;
    mutable std::mutex memoryMutex_;
    mutable CompileNotices notices_;
};

}  // namespace tessiva::platform
