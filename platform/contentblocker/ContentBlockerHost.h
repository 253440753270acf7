#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/contentblocker/ChokingEntrySearch.h"
#include "platform/contentblocker/SameRulesSearches.h"
#include "platform/contentblocker/ReplacedRuleFile.h"
#include "platform/contentblocker/CompileRecord.h"
#include "platform/contentblocker/SelectorProbe.h"
#include "platform/contentblocker/WebKitVersionCache.h"
#include "platform/contentblocker/WorkerProcess.h"
#include "platform/contentblocker/WorkerRunner.h"
#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// The errors of the content-blocker host, with the codes of the browser's own
// content-blocker errors.
struct ContentBlockerError {
    static constexpr const char* kDomain = "SFErrorDomain";
    enum Code : long { noExtensionFound = 1, noAttachmentFound = 2, loadingInterrupted = 3 };

    long code = 0;
    std::string message;
};

// Stands in for the browser's content-blocker manager. Each blocker is known by its
// bundle identifier and reads one rule file; reloading it compiles that file with
// WebKit's content-extension compiler into the store, under the identifier. Each
// compile runs in a worker process of its own (this process never runs WebKit), up to
// a number of them at once.
class ContentBlockerHost {
public:
    struct Blocker {
        std::filesystem::path ruleFile;
        bool isContentBlocker = true;  // false: the browser extension itself (state only)
    };

    struct Workers {
        std::filesystem::path program;  // empty: the bundle's filter compiler
        unsigned parallel = 0;          // 0: the number of online cores
        std::chrono::milliseconds timeLimit = std::chrono::minutes(30);
        std::shared_ptr<runtime::Clock> clock;  // null: real time; the time limit runs on it
        // The bytes free on the file system of a folder; null: the system's answer.
        std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> freeSpace;
        // A selector probe compiles a few hundred one-selector lists: a worker still at it
        // after this is stuck on the selector it was asking about.
        std::chrono::milliseconds probeTimeLimit = std::chrono::minutes(2);
        // The resident memory each worker may hold; 0: kDefaultWorkerMemory.
        std::uintmax_t memoryLimit = 0;
        // How long one search for the entries WebKit chokes on may take, beside the part
        // compile under way when it ends.
        std::chrono::milliseconds searchTimeLimit = std::chrono::minutes(30);
    };
    // Real lists take a few hundred megabytes to compile, even under the sanitizers.
    static constexpr std::uintmax_t kDefaultWorkerMemory = std::uintmax_t{1536} << 20;

    // `stateFile`: the per-blocker enabled states (missing entries are enabled).
    ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                       std::filesystem::path stateFile, Workers workers);
    ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                       std::filesystem::path stateFile);

    // Nothing on success; noExtensionFound for an unknown identifier, noAttachmentFound
    // when the rule file is missing, loadingInterrupted with WebKit's message when the
    // compile is refused. Entries WebKit refuses one by one are left out (logged) and the
    // others compiled; only a file with none left, and no placeholder, is refused. A blocker whose compiled filter already comes from the rule
    // file's present bytes is not compiled again. When the search for an entry WebKit is
    // stuck on runs out of time, the blocker keeps its previous filter (loadingInterrupted),
    // and the same rule-file bytes fail so at once, without a worker.
    std::optional<ContentBlockerError> reloadContentBlocker(const std::string& identifier) const;

    // Whether the store holds a filter for the blocker that was compiled from the bytes
    // its rule file holds now, by the WebKit the workers run, and is whole. False for an
    // unknown identifier, a missing rule file, a missing or damaged filter or record, or
    // a compile that never finished.
    bool isCompiledFromRuleFile(const std::string& identifier) const;

    // The rules the blocker's whole filter in the store was compiled from, by the WebKit
    // the workers run: its served file while that still holds them, else the copy kept
    // when its rule file last compiled (a rule file replaced by rules that did not compile
    // leaves the filter, and these rules, as they were), without the entries WebKit
    // refused and the compile left out. While a compile of the blocker is under way, the
    // rules of the filter it replaces. Nothing when the blocker never compiled or those
    // bytes are gone.
    std::optional<std::string> compiledRules(const std::string& identifier) const;

    // The rules a blocker serves when WebKit drops every entry of its rule file (no
    // compile may leave a blocker without a filter). Set once, before the host is shared;
    // without it such a rule file is refused like any other.
    void useEmptyPlaceholder(std::string placeholderRules);

    // Which of these element-hiding selectors the workers' WebKit drops (SelectorProbe);
    // nothing when no worker can tell its WebKit version.
    static constexpr std::chrono::hours kProbeRetryAfter = SelectorProbe::kRetryAfter;
    using SelectorFindings = SelectorProbe::Findings;
    std::optional<SelectorFindings> probeHidingSelectors(const std::vector<std::string>& selectors) const {
        return probe_.probe(selectors);
    }
    // What the user is told of the blocker's compile: while WebKit is stuck on one of its
    // entries, the search for it and how long the whole wait may take; then how long it
    // took, whether the blocker keeps its previous rules because the search ran out of
    // time, and the entries left out as ones WebKit cannot compile in time, by where they
    // came from; empty when none of these (CompileNotices). Kept beside the enabled
    // states ("compile-notices.json"), so a restart shows it until the next compile.
    std::string compileNotice(const std::string& identifier) const { return search_.notice(identifier); }

    // How many selector-probe workers this host started.
    unsigned selectorProbesStarted() const { return probe_.workersStarted(); }

    // While `protectionEnabled` answers false every content blocker serves
    // `placeholderRules` (rules that block nothing) in place of its rule file, as the
    // browser's blockers do when the user switched protection off; reloads and the
    // check above follow the switch. Set once, before the host is shared.
    void servePlaceholderWhileProtectionOff(std::function<bool()> protectionEnabled, std::string placeholderRules);

    // While protection is off, the filter compiled from a blocker's rule file is kept
    // aside; when it serves its rule file again and that file, the workers' WebKit and
    // the kept filter are unchanged, the kept filter is put back instead of compiling.
    // True when it was put back. A reload does this by itself; the start-up check calls
    // it before it asks isCompiledFromRuleFile.
    bool restoreFilterKeptAside(const std::string& identifier) const;

    // Tells where an entry WebKit refused came from (such as the user rule whose
    // conversion gave it), for the line that logs it; nothing when it cannot tell. The
    // entry comes as JSON. May be set while compiles run.
    void nameLeftOutEntries(std::function<std::optional<std::string>(const std::string& entry)> namer);

    // Called, on the caller's thread, after a compile put new rules of a blocker in the
    // store and after a blocker was switched on or off. Set once, before the host is shared.
    void onServedRulesChanged(std::function<void()> observer) { servedRulesChanged_ = std::move(observer); }

    // The file the content blocker serves now: its rule file, or the placeholder while
    // protection is off; nothing for an unknown identifier.
    std::optional<std::filesystem::path> servedRuleFile(const std::string& identifier) const;

    // How many compiles this host has started (skipped reloads do not count).
    unsigned compileCount() const { return compiles_; }
    unsigned parallelCompiles() const { return parallel_; }
    // How many compiles wait for a free worker.
    size_t waitingCompiles() const;
    // The largest peak resident memory a worker of this host reported, in kilobytes.
    unsigned long largestWorkerPeakKilobytes() const { return largestWorkerPeak_; }
    const std::filesystem::path& storeDirectory() const { return store_; }

    // Whether the user has the blocker enabled; noExtensionFound for an unknown one.
    struct State {
        bool isEnabled = true;
    };
    struct StateOrError {
        std::optional<State> state;
        std::optional<ContentBlockerError> error;
    };
    StateOrError getState(const std::string& identifier) const;
    std::optional<ContentBlockerError> setEnabled(const std::string& identifier, bool enabled);

private:
    std::map<std::string, bool> readStates() const;
    // The file a blocker serves now: its rule file, or the placeholder while protection is off.
    std::filesystem::path servedFile(const Blocker& blocker) const;
    // Where the digest of the rule file a blocker's filter was compiled from is kept.
    std::filesystem::path sourceStamp(const std::string& identifier) const;
    // The bytes of the rule file a blocker last compiled from, kept beside its record.
    std::filesystem::path compiledSource(const std::string& identifier) const;
    void keepCompiledSource(const std::string& identifier, const std::filesystem::path& source,
                            const std::string& ruleFileDigest) const;
    // The record of a whole filter in the store compiled by the workers' WebKit.
    std::optional<CompileRecord> wholeFilterRecord(const std::string& identifier) const;
    std::optional<CompileRecord> readRecord(const std::string& identifier) const;
    // The record a compile under way took away, while its filter still serves.
    std::optional<CompileRecord> recordReplacedByCompile(const std::string& identifier) const;
    void keepAside(const std::string& identifier, const Blocker& blocker) const;
    bool restoreKeptLocked(const std::string& identifier, const std::optional<std::string>& ruleFileDigest) const;
    bool isCurrent(const std::string& identifier, const std::optional<std::string>& ruleFileDigest) const;
    // Whether WebKit's own lookup loads the blocker's compiled filter, whose bytes have
    // `compiledDigest`: a record can match a filter that is no longer whole. One worker
    // asks for every blocker not yet known, once per set of compiled bytes; bytes that
    // WebKit wrote or loaded before, as recorded beside the record, are not asked again.
    bool loadsInWebKit(const std::string& identifier, const std::string& compiledDigest) const;
    // Where the digest of the blocker's compiled filter that WebKit last wrote or loaded is kept.
    std::filesystem::path loadingStamp(const std::string& identifier) const;
    bool recordedAsLoading(const std::string& identifier, const std::string& compiledDigest) const;
    void recordLoading(const std::string& identifier, const std::string& compiledDigest) const;
    std::optional<std::string> workersWebKitVersion() const;
    std::optional<ContentBlockerError> compile(const std::string& identifier, const std::filesystem::path& source) const;
    // How long a compile of a rule file of that size may take: a few minutes and one more
    // for each mebibyte, at most the workers' time limit. Real lists compile many times
    // faster; an entry WebKit chokes on keeps a compile going far longer.
    std::chrono::milliseconds compileTimeLimit(std::uintmax_t ruleFileBytes) const;
    // Compiles a part of a rule file for the search for choking entries, between the
    // compiles of whole rule files waiting for a worker, ending by the search's deadline.
    PartCompile compilePart(const std::string& identifier, const std::filesystem::path& store,
                            const std::filesystem::path& part, std::uintmax_t bytes,
                            runtime::Clock::TimePoint deadline, const ReplacedRuleFile& replaced) const;
    void noteWorkerPeak(const std::string& report) const;
    // The entries of the rule file a worker left out because WebKit refused them, each
    // logged with WebKit's reason; they never cost the blocker its other entries.
    // `positions`: where each entry of the file the worker compiled stands in `source`,
    // when it compiled a part of it.
    std::vector<std::size_t> leftOutEntries(const std::string& identifier, const std::filesystem::path& source,
                                            const std::string& report,
                                            const std::vector<std::size_t>& positions = {}) const;
    // Where the entries at `indices` of the rule file came from, in their order; empty
    // texts when nothing tells.
    std::vector<std::string> leftOutOrigins(const std::filesystem::path& source,
                                            const std::vector<std::size_t>& indices) const;
    // Where the entries left out of the last compile are kept, with the digest of the rule
    // file they belong to; compiledRules serves the rules without them.
    std::filesystem::path leftOutStamp(const std::string& identifier) const;
    void recordLeftOut(const std::string& identifier, const std::string& ruleFileDigest,
                       const std::vector<std::size_t>& leftOut) const;
    std::string withoutLeftOut(const std::string& identifier, const CompileRecord& record, const std::string& rules) const;
    // Why WebKit's refusal is likely a full disk, or nothing when there is room.
    std::optional<std::string> diskNearlyFull(const std::filesystem::path& source) const;
    // Waits for a free worker; of the compiles waiting, the one of the largest rule file
    // goes first, so the longest compile never starts last.
    void takeSlot(std::uintmax_t ruleFileSize) const;
    void releaseSlot() const;

    std::map<std::string, Blocker> blockers_;
    std::filesystem::path store_;
    mutable std::mutex replacedMutex_;
    mutable std::map<std::string, CompileRecord> replacedByCompile_;
    std::function<bool()> protectionEnabled_;
    std::function<void()> servedRulesChanged_;
    std::filesystem::path placeholderFile_;
    std::filesystem::path emptyPlaceholderFile_;
    unsigned parallel_;
    std::chrono::milliseconds timeLimit_;
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> freeSpace_;
    // One compile per blocker at a time: two would share its staging folder.
    std::map<std::string, std::unique_ptr<std::mutex>> blockerLocks_;
    mutable SameRulesSearches sameRulesSearches_;
    mutable std::mutex slotMutex_;
    mutable std::condition_variable slotFreed_;
    mutable unsigned running_ = 0;
    mutable std::multiset<std::uintmax_t> waiting_;
    mutable std::atomic<unsigned> compiles_{0};
    mutable std::atomic<unsigned long> largestWorkerPeak_{0};
    mutable std::mutex loadMutex_;
    mutable std::map<std::string, bool> loadsByCompiledDigest_;
    mutable std::mutex versionMutex_;
    mutable std::optional<std::string> webKitVersion_;
    std::filesystem::path stateFile_;
    std::filesystem::path stampFolder_;
    std::filesystem::path keptFolder_;  // the filters compiled from rule files while protection is off
    std::filesystem::path workerFolder_;  // the workers' temporary folder, cleared when the host is made
    WorkerRunner workers_;
    WebKitVersionCache versionCache_;
    mutable std::mutex namerMutex_;
    std::function<std::optional<std::string>(const std::string&)> leftOutNamer_;
    SelectorProbe probe_;
    ChokingEntrySearch search_;
    mutable std::mutex stateMutex_;
};

}  // namespace tessiva::platform
