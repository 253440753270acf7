/*
 * Keeps one compiled WebKit filter per content blocker in step with its rule file, with the
 * compiling done in worker processes. reloadContentBlocker locks the blocker, hashes the file it
 * serves and tries the ways that need no compile: a filter already current, then one kept aside,
 * then a search known to have run out. What remains takes a worker slot and goes to compile. Files
 * in a folder beside the store hold the record, the loading verdict, the left-out entries and a
 * copy of the rules, tied together by digests. A blocker's lock is taken before the other mutexes.
 */
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/FileText.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/bundle/Bundle.h"
#include "platform/contentblocker/WorkerProcess.h"
#include "platform/paths/AtomicFile.h"
#include "shared/codesign/CodeSignature.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {
namespace {

// Gives nothing when the file cannot be opened. An empty optional never equals a digest, so the
// comparisons below treat a missing file as a mismatch.
std::optional<std::string> digestOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto digest = sha256HexOfDescriptor(fd);
    ::close(fd);
    return digest;
}

// When the bundle does not find the program, the path where it would lie is returned all the same,
// so messages about a failed worker still name a path.
std::filesystem::path compilerProgram(const std::filesystem::path& chosen) {
    if (!chosen.empty()) return chosen;
    auto bundled = Bundle::main().auxiliaryExecutable("tessiva-filter-compiler");
    return bundled ? *bundled : Bundle::main().executablesPath() / "tessiva-filter-compiler";
}

// A worker lives for one compile. WebKit's own allocator hands freed pages back to the
// system as it goes and faults them in again, and the C library's trims the top of its
// heap just as eagerly: a large part of a compile went into page faults and TLB flushes
// across cores. So the worker runs WebKit on the C library's allocator, told to keep
// what it freed for the next allocation.
// Never destroyed: a compile may still start while the process ends.
const std::vector<std::string>& workerEnvironment() {
    // The tunables are in bytes: blocks below 32 MiB come from the heap and not from mappings of
    // their own, the top of the heap goes back to the system only beyond 256 MiB, and each growth
    // of the heap asks for 16 MiB extra.
    static const auto* const environment = new std::vector<std::string>{
        "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456:"
                    "glibc.malloc.top_pad=16777216"};
    return *environment;
}

std::optional<std::uintmax_t> availableBytes(const std::filesystem::path& folder) {
    // The struct keyword is needed, because the function of the same name hides the type.
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. Widening
    // before the product keeps it from overflowing where these fields have 32 bits.
    return static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
}

// Zero means not chosen. sysconf returns -1 when it cannot tell, and there must be at least one
// slot, or takeSlot would wait for ever.
unsigned workerCount(unsigned chosen) {
    if (chosen > 0) return chosen;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// What workers stopped mid-compile left (WebKit's temporary rule list is tens of
// megabytes for a large blocker) goes when a host is made; no worker of its store runs yet.
std::filesystem::path clearedWorkerFolder(const std::filesystem::path& store) {
    // A store named "filters" gets "filters.workers" beside it, so clearing this folder leaves the
    // compiled filters alone.
    const auto folder = store.parent_path() / (store.filename().string() + ".workers");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    // This call sets ec afresh, so a removal that failed is passed over as long as the folder
    // exists afterwards.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        LogError("Content blockers: cannot make the workers' folder " + folder.string() + ": " + ec.message());
        return {};
    }
    return folder;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// store_, workerFolder_, workers_ and stateFile_ must therefore be declared ahead of the members
// whose initialisers read them. The callbacks capture this, so the host has to stay at its
// address.
ContentBlockerHost::ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                                       std::filesystem::path stateFile, Workers workers)
    : blockers_(std::move(blockers)),
      store_(std::move(storeDirectory)),
      parallel_(workerCount(workers.parallel)),
      timeLimit_(workers.timeLimit),
      freeSpace_(workers.freeSpace ? std::move(workers.freeSpace) : availableBytes),
      stateFile_(std::move(stateFile)),
      stampFolder_(store_.parent_path() / (store_.filename().string() + ".sources")),
      keptFolder_(store_.parent_path() / (store_.filename().string() + ".kept")),
      workerFolder_(clearedWorkerFolder(store_)),
      workers_{compilerProgram(workers.program), workers.clock ? std::move(workers.clock) : runtime::Clock::system(),
               workerEnvironment(),
               {workers.memoryLimit ? workers.memoryLimit : kDefaultWorkerMemory, workerFolder_, nullptr}},
      versionCache_(store_.parent_path() / (store_.filename().string() + ".webkit-version"), workers_.program),
      probe_(store_, workers_, workers.probeTimeLimit, [this] { return workersWebKitVersion(); }),
      search_(store_, workerFolder_, workers_.clock, workers.searchTimeLimit,
              [this](const std::filesystem::path& source, const std::vector<std::size_t>& positions) {
                  return leftOutOrigins(source, positions);
              },
              [this] { return workersWebKitVersion(); }, stateFile_.parent_path() / "compile-notices.json") {
    // One lock per identifier, made here once. Nothing below adds to the map or removes from it,
    // so several threads can look up their lock without guarding the map itself.
    for (const auto& [identifier, blocker] : blockers_) blockerLocks_.emplace(identifier, std::make_unique<std::mutex>());
}

// The limit grows with the rule file from two minutes upwards, but never exceeds timeLimit_. An
// empty file, or one whose size the caller could not read and passes as 0, gets the two minutes.
std::chrono::milliseconds ContentBlockerHost::compileTimeLimit(std::uintmax_t ruleFileBytes) const {
    constexpr auto kShortest = std::chrono::minutes(2);
    constexpr auto kPerMebibyte = std::chrono::minutes(1);
    // Counting in KiB keeps fractions of a mebibyte: a file of 2.5 MiB has 2560 KiB, 60000 ms *
    // 2560 / 1024 is 150000 ms, and with the two minutes that makes 4.5 minutes.
    const auto sized = kShortest + std::chrono::duration_cast<std::chrono::milliseconds>(kPerMebibyte) *
                                       static_cast<long>(ruleFileBytes >> 10) / 1024;
    return std::min(timeLimit_, std::chrono::duration_cast<std::chrono::milliseconds>(sized));
}

ContentBlockerHost::ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                                       std::filesystem::path stateFile)
    : ContentBlockerHost(std::move(blockers), std::move(storeDirectory), std::move(stateFile), Workers{}) {}

// Neither member set here is guarded by a mutex, and servedFile reads both, so call this before
// other threads use the host.
void ContentBlockerHost::servePlaceholderWhileProtectionOff(std::function<bool()> protectionEnabled,
                                                           std::string placeholderRules) {
    placeholderFile_ = store_.parent_path() / (store_.filename().string() + ".protection-off.json");
    std::error_code ec;
    std::filesystem::create_directories(placeholderFile_.parent_path(), ec);
    if (auto failed = writeFileAtomically(placeholderFile_, placeholderRules); failed || ec) {
        // Without the placeholder a blocker keeps serving its rules while protection is off.
        LogError("Content blockers: cannot write " + placeholderFile_.string() + ": " + (failed ? failed : ec).message() +
                 "; the blockers keep their rules while protection is off");
        return;
    }
    // Set last, and only after a good write: servedFile hands out the placeholder only when this
    // function is set, so a file that could not be written is never served.
    protectionEnabled_ = std::move(protectionEnabled);
}

// The file written here becomes the worker's optional fourth argument in compile. Its path is
// stored only after a good write; while it is empty, the argument is left off.
void ContentBlockerHost::useEmptyPlaceholder(std::string placeholderRules) {
    const auto file = store_.parent_path() / (store_.filename().string() + ".empty.json");
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto failed = writeFileAtomically(file, placeholderRules); failed || ec) {
        LogError("Content blockers: cannot write " + file.string() + ": " + (failed ? failed : ec).message() +
                 "; a rule file whose every entry WebKit drops is refused");
        return;
    }
    emptyPlaceholderFile_ = file;
}

// Asks protectionEnabled_ anew on each call, so two calls may give different files. Code that
// needs one source throughout, as reloadContentBlocker does, calls once and passes the path on.
// Without a placeholder set up, the answer is always the rule file.
std::filesystem::path ContentBlockerHost::servedFile(const Blocker& blocker) const {
    if (protectionEnabled_ && !protectionEnabled_()) return placeholderFile_;
    return blocker.ruleFile;
}

std::optional<std::filesystem::path> ContentBlockerHost::servedRuleFile(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) return std::nullopt;
    return servedFile(it->second);
}

// The absence of this file has a meaning: compile and restoreKeptLocked remove it before the store
// changes and write it after the new filter is in place, so a blocker without one counts as not
// compiled.
std::filesystem::path ContentBlockerHost::sourceStamp(const std::string& identifier) const {
    return stampFolder_ / identifier;
}

// A missing record is ordinary, as before the first compile or during one, and passes silently; a
// text that does not parse is logged. Both give nothing.
std::optional<CompileRecord> ContentBlockerHost::readRecord(const std::string& identifier) const {
    auto text = readWholeFileText(sourceStamp(identifier));
    if (!text) return std::nullopt;
    auto record = CompileRecord::parse(*text);
    if (!record) LogError("Content blocker " + identifier + ": ignoring the damaged record " + sourceStamp(identifier).string());
    return record;
}

// Looks in memory, then in the cache, and only then starts a worker. versionMutex_ stays held all
// the while, so callers that arrive together wait for one answer instead of starting a worker
// each. A failure is not remembered: the next call tries again.
std::optional<std::string> ContentBlockerHost::workersWebKitVersion() const {
    std::lock_guard guard(versionMutex_);
    if (webKitVersion_) return webKitVersion_;
    if ((webKitVersion_ = versionCache_.lookup())) return webKitVersion_;
    auto outcome = runWorkerProcess(workers_.program, {"--webkit-version"}, timeLimit_, *workers_.clock, {}, workers_.bounds);
    // The version is the first line of the output. Without a newline, find gives npos and substr
    // takes the whole output.
    std::string version = outcome.output.substr(0, outcome.output.find('\n'));
    if (!outcome.succeeded() || version.empty()) {
        LogError("The filter compiler " + workers_.program.string() + " does not tell its WebKit version: it " + outcome.describe());
        return std::nullopt;
    }
    webKitVersion_ = version;
    versionCache_.store(version);
    return webKitVersion_;
}

// The record counts only if it parses, the workers' WebKit has the version it names, and the
// compiled file still has the digest it names. Whether the rule file has changed since is not
// asked here; isCurrent adds that.
std::optional<CompileRecord> ContentBlockerHost::wholeFilterRecord(const std::string& identifier) const {
    auto record = readRecord(identifier);
    if (!record) return std::nullopt;
    const auto version = workersWebKitVersion();
    if (!version || *version != record->webKitVersion) return std::nullopt;
    if (digestOf(store_ / record->compiledFile) != record->compiledDigest) return std::nullopt;
    return record;
}

// True when the filter in the store comes from the rule bytes with this digest, matches its record
// and loads in WebKit. An empty digest, from a rule file that could not be read, is never current.
bool ContentBlockerHost::isCurrent(const std::string& identifier,
                                   const std::optional<std::string>& ruleFileDigest) const {
    if (!ruleFileDigest) return false;
    // The cheap check first: asking the workers' WebKit version may start a worker.
    const auto record = readRecord(identifier);
    if (!record || record->ruleFileDigest != *ruleFileDigest) return false;
    const auto whole = wholeFilterRecord(identifier);
    return whole && loadsInWebKit(identifier, whole->compiledDigest);
}

// Verdicts are kept by the digest of the compiled bytes, so a new filter raises a new question and
// identical bytes share one answer. loadMutex_ stays held while the worker runs; callers that come
// meanwhile wait and can then use its verdicts.
bool ContentBlockerHost::loadsInWebKit(const std::string& identifier, const std::string& compiledDigest) const {
    std::lock_guard guard(loadMutex_);
    if (auto known = loadsByCompiledDigest_.find(compiledDigest); known != loadsByCompiledDigest_.end())
        return known->second;
    if (recordedAsLoading(identifier, compiledDigest)) return loadsByCompiledDigest_[compiledDigest] = true;
    // The other blockers whose compiled filters are not known yet go into the same worker.
    std::map<std::string, std::string> asked{{identifier, compiledDigest}};
    for (const auto& [other, blocker] : blockers_) {
        if (other == identifier || !blocker.isContentBlocker) continue;
        const auto record = readRecord(other);
        if (!record || loadsByCompiledDigest_.count(record->compiledDigest)) continue;
        if (recordedAsLoading(other, record->compiledDigest)) {
            loadsByCompiledDigest_[record->compiledDigest] = true;
            continue;
        }
        // Only bytes that match their record are asked about. The digest noted here is compared
        // again once the worker has answered.
        if (digestOf(store_ / record->compiledFile) == record->compiledDigest) asked.emplace(other, record->compiledDigest);
    }
    std::vector<std::string> args{"--loads", store_.string()};
    for (const auto& entry : asked) args.push_back(entry.first);
    const auto outcome = workers_.run(args, timeLimit_);
    if (!outcome.succeeded()) {
        LogError("Content blocker " + identifier + ": the filter compiler cannot look up compiled filters: it " +
                 outcome.describe() + "; the filter is compiled again");
        // No verdict is entered for a worker that failed, so the next check asks again.
        return false;
    }
    std::set<std::string> loading;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);) {
        // The output names each filter that loads, as in "loads <identifier>"; the identifier
        // starts after those six characters. One that was asked about but is not named counts as
        // not loading.
        if (line.rfind("loads ", 0) == 0) loading.insert(line.substr(6));
    }
    for (const auto& [asking, digest] : asked) {
        const bool loads = loading.count(asking) > 0;
        // Bytes that changed meanwhile (a compile of that blocker) are asked again later.
        const auto record = readRecord(asking);
        if (!record || record->compiledDigest != digest || digestOf(store_ / record->compiledFile) != digest) continue;
        loadsByCompiledDigest_[digest] = loads;
        // Only the good verdict goes to disk. A bad one lasts as long as this host, unless a
        // compile that writes the same bytes sets it to true.
        if (loads) recordLoading(asking, digest);
        if (!loads) {
            LogError("Content blocker " + asking + ": WebKit does not load its compiled filter " +
                     (store_ / record->compiledFile).string() +
                     " although its record matches it; it does not count as compiled and is compiled again");
        }
    }
    // There may be no verdict, because the record or the bytes changed while the worker ran; the
    // filter then counts as not loading.
    const auto verdict = loadsByCompiledDigest_.find(compiledDigest);
    return verdict != loadsByCompiledDigest_.end() && verdict->second;
}

std::filesystem::path ContentBlockerHost::loadingStamp(const std::string& identifier) const {
    return stampFolder_ / (identifier + ".loads");
}

// The stamp is one digest and a newline. It need not be removed when a compile brings other bytes,
// since the digest then no longer matches.
bool ContentBlockerHost::recordedAsLoading(const std::string& identifier, const std::string& compiledDigest) const {
    const auto text = readWholeFileText(loadingStamp(identifier));
    return text && *text == compiledDigest + "\n";
}

void ContentBlockerHost::recordLoading(const std::string& identifier, const std::string& compiledDigest) const {
    // Only a cache: when it cannot be written, the next start asks a worker again.
    (void)writeFileAtomically(loadingStamp(identifier), compiledDigest + "\n");
}

// Gives the rules that the filter in the store stands for, which may be older than the present
// rule file. The record knows them only by digest, so the text is looked for in the served file
// and then in the copy made by keepCompiledSource. When neither matches, the answer is nothing
// rather than rules that are not in force.
std::optional<std::string> ContentBlockerHost::compiledRules(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) return std::nullopt;
    auto record = wholeFilterRecord(identifier);
    // A compile takes the record away until it ends; the filter it replaces serves until then.
    if (!record) record = recordReplacedByCompile(identifier);
    if (!record) return std::nullopt;
    for (const auto& candidate : {servedFile(it->second), compiledSource(identifier)}) {
        auto text = readWholeFileText(candidate);
        if (text && sha256HexOfText(*text) == record->ruleFileDigest) return withoutLeftOut(identifier, *record, *text);
    }
    return std::nullopt;
}

// The record is copied under the mutex, and the version is asked after its release, as that may
// start a worker. Unlike wholeFilterRecord, this does not hash the compiled file, which the
// running compile may be replacing.
std::optional<CompileRecord> ContentBlockerHost::recordReplacedByCompile(const std::string& identifier) const {
    std::optional<CompileRecord> replaced;
    {
        std::lock_guard guard(replacedMutex_);
        if (auto found = replacedByCompile_.find(identifier); found != replacedByCompile_.end()) replaced = found->second;
    }
    const auto version = replaced ? workersWebKitVersion() : std::nullopt;
    if (!version || *version != replaced->webKitVersion) return std::nullopt;
    return replaced;
}

std::filesystem::path ContentBlockerHost::leftOutStamp(const std::string& identifier) const {
    return stampFolder_ / (identifier + ".left-out");
}

// The file holds the rule file's digest and then one index per line, counted from zero: the
// digest, 4 and 17 mean that the fifth and eighteenth entries are missing from the filter. With
// nothing left out, the list of an earlier compile is removed.
void ContentBlockerHost::recordLeftOut(const std::string& identifier, const std::string& ruleFileDigest,
                                       const std::vector<std::size_t>& leftOut) const {
    std::error_code ec;
    if (leftOut.empty()) {
        std::filesystem::remove(leftOutStamp(identifier), ec);
        return;
    }
    std::string text = ruleFileDigest + "\n";
    for (const auto index : leftOut) text += std::to_string(index) + "\n";
    if (auto failed = writeFileAtomically(leftOutStamp(identifier), text)) {
        LogError("Content blocker " + identifier + ": cannot record the entries WebKit refused in " +
                 leftOutStamp(identifier).string() + ": " + failed.message());
    }
}

// The indices count entries of the text whose digest the record names, so rules has to be that
// text. A missing list, or one that starts with another digest, leaves the rules as they are.
std::string ContentBlockerHost::withoutLeftOut(const std::string& identifier, const CompileRecord& record,
                                               const std::string& rules) const {
    const auto stamp = readWholeFileText(leftOutStamp(identifier));
    if (!stamp) return rules;
    std::istringstream lines(*stamp);
    std::string digest;
    std::getline(lines, digest);
    if (digest != record.ruleFileDigest) return rules;
    // With exceptions switched off, broken JSON gives a discarded value; that is not an array, so
    // the rules come back unchanged.
    auto entries = nlohmann::ordered_json::parse(rules, nullptr, false);
    if (!entries.is_array()) return rules;
    std::set<std::size_t> refused;
    for (std::string line; std::getline(lines, line);) refused.insert(std::strtoull(line.c_str(), nullptr, 10));
    auto kept = nlohmann::ordered_json::array();
    // The rest keep their order: of the entries 0, 1 and 2 with 1 refused, 0 and 2 remain.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!refused.count(i)) kept.push_back(std::move(entries[i]));
    }
    // The text is written anew, compact and with non-ASCII characters escaped, so its digest no
    // longer matches the record's. The replace handler keeps invalid UTF-8 from throwing.
    return kept.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::filesystem::path ContentBlockerHost::compiledSource(const std::string& identifier) const {
    return stampFolder_ / (identifier + ".rules");
}

// compiledRules needs this copy once the rule file has moved on or the placeholder is served. A
// failure is logged and does not undo the compile.
void ContentBlockerHost::keepCompiledSource(const std::string& identifier, const std::filesystem::path& source,
                                            const std::string& ruleFileDigest) const {
    // A copy put in place whole: the rule file itself may be rewritten in place. Copied
    // piece by piece, as the six blockers' compiles end at about the same time and their
    // rule files together are tens of megabytes.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    files::AtomicFileWriter copy;
    std::error_code failed = copy.open(compiledSource(identifier));
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<char> buffer(1 << 16);
    bool readFailed = false;
    while (!failed) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A read broken off by a signal is repeated. Zero ends the file, and another negative
        // result marks the copy as unusable.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readFailed = n < 0;
            break;
        }
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer.data()), static_cast<gssize>(n));
        failed = copy.append(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    ::close(in);
    // The digest is taken from the very bytes that were copied, so a rule file rewritten during
    // the copy shows up here even if it was whole before.
    const bool same = !readFailed && ruleFileDigest == g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    if (!failed && !same) return;  // already replaced: a newer compile follows (the copy is discarded)
    if (!failed) failed = copy.commit();
    if (failed) {
        LogError("Content blocker " + identifier + ": cannot keep the rules it compiled in " +
                 compiledSource(identifier).string() + ": " + failed.message());
    }
}

// Hashes the file served at this moment, so switching protection on or off changes the answer
// before a compile has run.
bool ContentBlockerHost::isCompiledFromRuleFile(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) return false;
    return isCurrent(identifier, digestOf(servedFile(it->second)));
}

// Nothing means that there is room enough or that the free space is unknown. compile asks only
// after WebKit has refused, so the text adds to a message and never prevents a compile.
std::optional<std::string> ContentBlockerHost::diskNearlyFull(const std::filesystem::path& source) const {
    std::error_code ec;
    const auto ruleFileSize = std::filesystem::file_size(source, ec);
    // A compiled filter takes about as much room as its rule file, and WebKit writes it
    // once to a staging folder before it is moved into the store.
    const std::uintmax_t needed = 2 * (ec ? 0 : ruleFileSize) + (16u << 20);
    const auto free = freeSpace_(store_.parent_path());
    if (!free || *free >= needed) return std::nullopt;
    return "the disk holding " + store_.parent_path().string() + " has only " + std::to_string(*free) +
           " bytes free, fewer than the " + std::to_string(needed) + " a compile of this rule file needs";
}

void ContentBlockerHost::nameLeftOutEntries(std::function<std::optional<std::string>(const std::string&)> namer) {
    std::lock_guard guard(namerMutex_);
    leftOutNamer_ = std::move(namer);
}

// The result has one element per index, in the same order, and an empty string where no origin is
// known; leftOutEntries pairs the two by position. The namer is copied out first, so namerMutex_
// is not held while it runs.
std::vector<std::string> ContentBlockerHost::leftOutOrigins(const std::filesystem::path& source,
                                                            const std::vector<std::size_t>& indices) const {
    std::vector<std::string> origins(indices.size());
    std::function<std::optional<std::string>(const std::string&)> namer;
    {
        std::lock_guard guard(namerMutex_);
        namer = leftOutNamer_;
    }
    if (!namer || indices.empty()) return origins;
    // The worker shows an entry cut short: the whole one comes from the rule file.
    const auto text = readWholeFileText(source);
    // An unreadable file gives a null value and broken JSON a discarded one; neither is an array,
    // so both end with empty origins.
    const auto entries = text ? nlohmann::ordered_json::parse(*text, nullptr, false) : nlohmann::ordered_json();
    if (!entries.is_array()) return origins;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // The rule file may have been rewritten since the compile and now hold fewer entries.
        if (indices[i] >= entries.size()) continue;
        if (auto origin = namer(entries[indices[i]].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)))
            origins[i] = std::move(*origin);
    }
    return origins;
}

// Logs the entries WebKit refused and returns their indices in the whole rule file. A line of the
// report reads "left-out ", the index, a tab, the reason, a tab and the entry. positions is empty
// when the whole file was compiled; otherwise it tells, for each entry of the part, where that
// entry stands in the rule file.
std::vector<std::size_t> ContentBlockerHost::leftOutEntries(const std::string& identifier,
                                                            const std::filesystem::path& source,
                                                            const std::string& report,
                                                            const std::vector<std::size_t>& positions) const {
    std::vector<std::size_t> leftOut;
    std::vector<std::string> lines;
    std::istringstream reportLines(report);
    for (std::string line; std::getline(reportLines, line);) {
        const auto reasonAt = line.find('\t');
        // Both tabs are required, because the message below cuts the line at them.
        if (!line.starts_with("left-out ") || reasonAt == std::string::npos || line.find('\t', reasonAt + 1) == std::string::npos)
            continue;
        // The nine characters skipped are "left-out "; the number ends at the first tab.
        const std::size_t index = std::strtoull(line.c_str() + 9, nullptr, 10);
        if (!positions.empty() && index >= positions.size()) continue;
        // With positions 0, 2 and 3, the worker's index 1 is entry 2 of the rule file, which the
        // message, counting from one, calls entry 3.
        leftOut.push_back(positions.empty() ? index : positions[index]);
        lines.push_back(std::move(line));
    }
    const auto origins = leftOutOrigins(source, leftOut);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto reasonAt = lines[i].find('\t');
        const auto entryAt = lines[i].find('\t', reasonAt + 1);
        LogError("Content blocker " + identifier + ": WebKit refuses entry " + std::to_string(leftOut[i] + 1) + " of " +
                 source.string() + " (\"" + lines[i].substr(reasonAt + 1, entryAt - reasonAt - 1) + "\"): " +
                 lines[i].substr(entryAt + 1) + (origins[i].empty() ? "" : ", from " + origins[i]) +
                 "; it is left out and the other entries are compiled");
    }
    return leftOut;
}

// Raises largestWorkerPeak_ when this report has the higher figure. The newline in the search text
// holds the match to the start of a line and counts among the 16 characters skipped.
void ContentBlockerHost::noteWorkerPeak(const std::string& report) const {
    const auto at = report.find("\npeak-memory-kb ");
    if (at == std::string::npos) return;
    const unsigned long peak = std::strtoul(report.c_str() + at + 16, nullptr, 10);
    unsigned long seen = largestWorkerPeak_;
    // A failed exchange loads the current value into seen, so the loop ends once this peak is
    // stored or another thread has stored one at least as high.
    while (peak > seen && !largestWorkerPeak_.compare_exchange_weak(seen, peak)) {
    }
}

// Compiles one part of a rule file for a search and tells whether it runs into a bound. The caller
// must hold a slot; it is given up and taken again here, and it is held on each return, since
// reloadContentBlocker releases it at the end.
PartCompile ContentBlockerHost::compilePart(const std::string& identifier, const std::filesystem::path& store,
                                            const std::filesystem::path& part, std::uintmax_t bytes,
                                            runtime::Clock::TimePoint deadline,
                                            const ReplacedRuleFile& replaced) const {
    // Between parts the blockers waiting for a worker go first: whole rule files are
    // larger than any part.
    releaseSlot();
    takeSlot(bytes);
    // The clock is read after the wait for a slot, as that wait may have used up the search's
    // time.
    const auto now = workers_.clock->now();
    if (now >= deadline) return PartCompile::outOfTime;
    // The part under way when the search's time ends is stopped then: the search ends
    // within its time, and such a stop tells nothing of the part.
    const auto own = compileTimeLimit(bytes);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto outcome = workers_.run({store.string(), identifier, part.string()}, std::min(own, left),
                                      [&replaced] { return replaced(); });
    // Newer rules replaced these: the search ends, as when out of time.
    if (outcome.end == WorkerOutcome::End::stopped) return PartCompile::outOfTime;
    // The question is whether the part runs into a bound, not whether it compiles: a part that
    // WebKit refuses counts as cleared too.
    if (!outcome.stoppedAtBound()) return PartCompile::cleared;
    // With a limit of its own of 2 minutes and 30 seconds left for the search, a time-out tells
    // nothing of the part. With 10 minutes left, the same time-out came at the part's own limit,
    // so the part chokes.
    return left < own && outcome.end == WorkerOutcome::End::timedOut ? PartCompile::outOfTime : PartCompile::chokes;
}

// Waits until a worker is free and no larger rule file is waiting. With two workers and files of
// 30, 20 and 10 MiB waiting, 30 and 20 start and 10 waits for a release. Each takeSlot needs one
// releaseSlot.
void ContentBlockerHost::takeSlot(std::uintmax_t ruleFileSize) const {
    std::unique_lock lock(slotMutex_);
    const auto ticket = waiting_.insert(ruleFileSize);
    // Sizes are compared, not tickets, so of several equal files whichever wakes first may go.
    slotFreed_.wait(lock, [&] { return running_ < parallel_ && *waiting_.rbegin() == ruleFileSize; });
    waiting_.erase(ticket);
    ++running_;
    lock.unlock();
    // The next largest may fit into a worker that is still free.
    slotFreed_.notify_all();
}

void ContentBlockerHost::releaseSlot() const {
    {
        std::lock_guard guard(slotMutex_);
        --running_;
    }
    // All waiters are woken, because only the largest passes the test in takeSlot; a single
    // wake-up could reach another one, which would go back to sleep and leave the worker idle.
    slotFreed_.notify_all();
}

// Counts those still waiting for a slot, not the compiles that hold one.
size_t ContentBlockerHost::waitingCompiles() const {
    std::lock_guard guard(slotMutex_);
    return waiting_.size();
}

// Gives nothing on success, which includes the cases where no compile was needed. A second call
// for the same blocker waits at its lock and then hashes the file itself, so it finds the filter
// current if the first call compiled those bytes.
std::optional<ContentBlockerError> ContentBlockerHost::reloadContentBlocker(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) {
        return ContentBlockerError{ContentBlockerError::noExtensionFound, "No content blocker " + identifier};
    }
    std::lock_guard blockerGuard(*blockerLocks_.at(identifier));
    const auto source = servedFile(it->second);
    const auto digest = digestOf(source);
    if (!digest) {
        return ContentBlockerError{ContentBlockerError::noAttachmentFound, "No rule file " + source.string()};
    }
    if (isCurrent(identifier, digest)) {
        LogInfo("Content blocker " + identifier + ": its compiled filter already comes from this rule file; not compiled again");
        return std::nullopt;
    }
    // On the way to the placeholder, the blocker's own filter is set aside before the compile
    // replaces it in the store. On the way back, the kept filter is tried before the memory of
    // failed searches is asked, since putting it back needs no compile.
    if (source == placeholderFile_) {
        keepAside(identifier, it->second);
    } else if (restoreKeptLocked(identifier, digest)) {
        return std::nullopt;
    } else if (search_.ranOutOn(identifier, *digest)) {
        const std::string message = "WebKit is stuck on an entry of " + source.string() +
                                    ", and the search for it ran out of its time on these very rules; the previous "
                                    "compiled filter is kept until they change";
        LogError("Content blocker " + identifier + ": " + message);
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, message};
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(source, sizeError);
    // A size that cannot be read counts as zero and so waits behind the larger files. The slot
    // spans the whole of compile, its retries and search included, though it may be handed back in
    // between.
    takeSlot(sizeError ? 0 : size);
    auto failure = compile(identifier, source);
    releaseSlot();
    return failure;
}

// Needs the blocker's lock, and has to run before the placeholder is compiled. It leaves without
// touching an earlier kept pair unless the store holds the filter of the present rule file, so a
// reload that finds the placeholder's filter there does not overwrite the real one.
void ContentBlockerHost::keepAside(const std::string& identifier, const Blocker& blocker) const {
    const auto record = readRecord(identifier);
    const auto ruleFileDigest = digestOf(blocker.ruleFile);
    if (!record || !ruleFileDigest || record->ruleFileDigest != *ruleFileDigest) return;
    const auto compiled = store_ / record->compiledFile;
    if (digestOf(compiled) != record->compiledDigest) return;
    std::error_code ec;
    std::filesystem::create_directories(keptFolder_, ec);
    const auto kept = keptFolder_ / (identifier + ".compiled");
    // The old record goes before the old bytes, and the new record is written after the new bytes,
    // so an interruption does not leave a record pointing at a file half made.
    std::filesystem::remove(keptFolder_ / (identifier + ".record"), ec);
    std::filesystem::remove(kept, ec);
    // A second name for the same bytes: the compile that follows renames a new file over
    // the store's name and leaves these alone.
    std::filesystem::create_hard_link(compiled, kept, ec);
    // A hard link fails across file systems or where they do not support it; a copy then takes
    // more room but serves as well.
    if (ec) std::filesystem::copy_file(compiled, kept, ec);
    if (!ec) {
        if (auto failed = writeFileAtomically(keptFolder_ / (identifier + ".record"), record->format())) ec = failed;
    }
    if (ec) {
        // Only costs a compile when protection comes back.
        LogError("Content blocker " + identifier + ": cannot keep its compiled filter aside in " + keptFolder_.string() +
                 ": " + ec.message());
        std::filesystem::remove(kept, ec);
    }
}

// The blocker's lock must be held. True means that the store has the filter again and its record
// is written. False leaves the work to a compile, whether nothing was kept, the kept filter was
// stale or putting it back failed.
bool ContentBlockerHost::restoreKeptLocked(const std::string& identifier,
                                           const std::optional<std::string>& ruleFileDigest) const {
    const auto recordFile = keptFolder_ / (identifier + ".record");
    const auto kept = keptFolder_ / (identifier + ".compiled");
    const auto text = readWholeFileText(recordFile);
    if (!text) return false;
    const auto record = CompileRecord::parse(*text);
    std::error_code ec;
    const auto version = record ? workersWebKitVersion() : std::nullopt;
    if (!record || !ruleFileDigest || record->ruleFileDigest != *ruleFileDigest || !version ||
        *version != record->webKitVersion || digestOf(kept) != record->compiledDigest) {
        // The rule file or WebKit changed while protection was off: the kept filter is stale.
        std::filesystem::remove(recordFile, ec);
        std::filesystem::remove(kept, ec);
        return false;
    }
    // Without a record during the swap, an interrupted one is seen as not compiled.
    std::filesystem::remove(sourceStamp(identifier), ec);
    // Each step from here runs only if the one before it worked. The rename replaces the store's
    // file in one step and uses up the kept name, so only the kept record is left to remove at the
    // end.
    if (!ec) std::filesystem::rename(kept, store_ / record->compiledFile, ec);
    if (!ec) std::filesystem::create_directories(stampFolder_, ec);
    if (!ec) {
        if (auto failed = writeFileAtomically(sourceStamp(identifier), record->format())) ec = failed;
    }
    if (ec) {
        LogError("Content blocker " + identifier + ": cannot put back the filter kept while protection was off: " +
                 ec.message() + "; compiling its rule file");
        return false;
    }
    std::filesystem::remove(recordFile, ec);
    LogInfo("Content blocker " + identifier +
            ": the filter compiled from this rule file before protection was switched off is back; not compiled again");
    // The store serves the rules again without a compile: GNOME Web's copy must follow.
    if (servedRulesChanged_) servedRulesChanged_();
    return true;
}

// Puts back a kept filter without falling back to a compile. False is no failure in itself: it is
// also the answer when the placeholder is served or the filter is already current.
bool ContentBlockerHost::restoreFilterKeptAside(const std::string& identifier) const {
    auto it = blockers_.find(identifier);
    if (it == blockers_.end() || !it->second.isContentBlocker) return false;
    std::lock_guard blockerGuard(*blockerLocks_.at(identifier));
    const auto source = servedFile(it->second);
    if (source == placeholderFile_) return false;
    const auto digest = digestOf(source);
    if (isCurrent(identifier, digest)) return false;
    return restoreKeptLocked(identifier, digest);
}

// Needs the blocker's lock and a slot. The previous record is withdrawn, the worker runs, and a
// run stopped at a bound leads to a search for the entries that choke WebKit and another run
// without them. A good run ends with the new record, the left-out list and the copy of the rules.
// Failures of the worker or the search put the previous record back.
std::optional<ContentBlockerError> ContentBlockerHost::compile(const std::string& identifier,
                                                               const std::filesystem::path& source) const {
    // The record goes first: should the compile be stopped, the next start sees a filter
    // that does not come from the present rule file. A compile that fails leaves the
    // filter before it in place, and its record comes back (the digest of the compiled
    // file in it tells whether the filter is still that one).
    const auto previous = readRecord(identifier);
    const auto putBackPrevious = [&] {
        if (previous) (void)writeFileAtomically(sourceStamp(identifier), previous->format());
    };
    // Takes the entry out of replacedByCompile_ on whichever return ends the compile. The
    // destructor runs after the return path's own statements, so a record that was put back or
    // newly written is already on disk when the entry goes.
    struct ReplacedWhileCompiling {
        const ContentBlockerHost& host;
        const std::string& identifier;
        ~ReplacedWhileCompiling() {
            std::lock_guard guard(host.replacedMutex_);
            host.replacedByCompile_.erase(identifier);
        }
    } const replacing{*this, identifier};
    if (previous) {
        // The entry has to be in the map before the stamp is removed, or compiledRules could find
        // neither of them at this point.
        std::lock_guard guard(replacedMutex_);
        replacedByCompile_.insert_or_assign(identifier, *previous);
    }
    std::error_code ec;
    std::filesystem::remove(sourceStamp(identifier), ec);
    if (ec) {
        LogError("Content blocker " + identifier + ": cannot remove " + sourceStamp(identifier).string() + ": " +
                 ec.message());
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, ec.message()};
    }
    ++compiles_;
    std::vector<std::string> args{store_.string(), identifier, source.string()};
    if (!emptyPlaceholderFile_.empty()) args.push_back(emptyPlaceholderFile_.string());
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(source, sizeError);
    const auto limit = compileTimeLimit(sizeError ? 0 : size);
    // Entries found to choke WebKit before are left out before they cost a wait.
    const bool searchable = source != placeholderFile_;
    if (searchable) search_.forgetNotice(identifier);
    // When set, chokeFree names a file with the rules that remain, the positions they had in the
    // rule file, the indices left out and the digest of the whole rule file.
    auto chokeFree = searchable && search_.remembersAny() ? search_.withoutRemembered(identifier, source) : std::nullopt;
    // Starts from the digest of the rules as they are now. It serves as the stop test for the
    // worker runs and the search's parts, and is asked once more after them.
    const ReplacedRuleFile replaced(source, digestOf(source).value_or(""), digestOf);
    const auto stop = [&replaced] { return replaced(); };
    ChokingEntrySearch::Wait wait;
    wait.superseded = stop;
    wait.began = workers_.clock->now();
    wait.compileLimit = limit;
    wait.hasPrevious = previous.has_value();
    const ChokingEntrySearch::CompilePart compileSearchPart =
        [&](const std::filesystem::path& store, const std::filesystem::path& part, std::size_t bytes,
            runtime::Clock::TimePoint deadline) { return compilePart(identifier, store, part, bytes, deadline, replaced); };
    ChokingEntrySearch::Found found;
    if (searchable) found = search_.resume(identifier, source, chokeFree, wait, compileSearchPart);
    if (found.rules) chokeFree = std::move(found.rules);
    WorkerOutcome outcome;
    // When the resumed search has run out of time, no worker is started for the whole rules;
    // outcome stays as constructed, and one of the two early returns below is taken.
    if (!found.ranOut) {
        // Only the path changes: the worker reads the reduced file in place of the rule file.
        if (chokeFree) args[2] = chokeFree->file.string();
        const auto began = workers_.clock->now();
        outcome = workers_.run(args, limit, stop);
        if (outcome.stoppedAtBound() && searchable) {
            wait.stoppedAfter = workers_.clock->now() - began;
            // Blockers with the same rule bytes meet under one key. If the file cannot be read,
            // its path stands in, so unreadable files at different paths do not count as the same
            // rules.
            const auto ruleFileDigest = digestOf(source).value_or(source.string());
            // The two callbacks give up the slot and take it again, so a wait for another
            // blocker's search need not occupy a worker.
            const auto turn = sameRulesSearches_.take(ruleFileDigest, identifier, [&] { releaseSlot(); },
                                                      [&] { takeSlot(sizeError ? 0 : size); });
            // If another blocker searched these rules and ran out of time, its result is taken
            // over. If it found entries to leave out, the compile is repeated, but only when that
            // leaves out more than the run just stopped: with one entry left out in both, the same
            // rules would probably choke again.
            if (turn.searchedBy() && search_.ranOutOn(*turn.searchedBy(), ruleFileDigest)) {
                found.ranOut = true;
                search_.shareRanOut(identifier, *turn.searchedBy());
                LogError("Content blocker " + identifier + ": it holds the rules of " + *turn.searchedBy() +
                         ", whose search for the entry WebKit is stuck on ran out of its time; not searched again");
            } else if (auto shared = turn.searchedBy() ? search_.withoutRemembered(identifier, source) : std::nullopt;
                       shared && (!chokeFree || shared->leftOut.size() > chokeFree->leftOut.size())) {
                // Another blocker of the same rules found what chokes: left out, not searched again.
                chokeFree = std::move(shared);
                args[2] = chokeFree->file.string();
                outcome = workers_.run(args, limit, stop);
            }
            // A search of this blocker's own starts only if the run is still stopped at a bound
            // after that. What it finds is followed by one more compile of the remaining rules.
            if (!found.ranOut && outcome.stoppedAtBound()) {
                found = search_.search(identifier, source, chokeFree, outcome, wait, compileSearchPart);
                if (found.rules) {
                    chokeFree = std::move(found.rules);
                    args[2] = chokeFree->file.string();
                    outcome = workers_.run(args, limit, stop);
                }
            }
        }
    }
    // The reduced file was for the worker alone; what follows uses chokeFree's fields and not its
    // file.
    if (chokeFree) std::filesystem::remove(chokeFree->file, ec);
    // Asked before the outcome is judged, because a worker stopped in favour of newer rules would
    // otherwise be reported as a failure.
    if (replaced()) {
        LogInfo("Content blocker " + identifier +
                ": its rule file was replaced while it compiled; the compile of the rules replaced is stopped");
        putBackPrevious();
        return ContentBlockerError{ContentBlockerError::loadingInterrupted,
                                   "its rule file was replaced while it compiled; the compile of the rules replaced "
                                   "was stopped and the previous compiled filter is kept"};
    }
    auto record = CompileRecord::fromWorkerReport(outcome.output);
    if (searchable) search_.compileEnded(identifier, wait, outcome.succeeded() && record);
    if (found.ranOut) {
        // No good entry is left out for a search: the blocker keeps what it had.
        putBackPrevious();
        return ContentBlockerError{ContentBlockerError::loadingInterrupted,
                                   "WebKit is stuck on an entry of " + source.string() +
                                       ", and the search for it ran out of its time; the previous compiled filter is kept"};
    }
    // Success takes both a good end of the worker and a whole report; a good exit with a report
    // that lacks a field is still a failure.
    if (!outcome.succeeded() || !record) {
        std::string message;
        // rfind with position 0 tests only the start of the output. A refusal is WebKit's
        // judgement of the rules and needs a worker that exited by itself; other ends are
        // described by the outcome.
        if (const auto refused = outcome.output.rfind("refused ", 0) == 0 ? outcome.output.substr(8) : std::string();
            outcome.end == WorkerOutcome::End::exited && !refused.empty()) {
            message = refused.substr(0, refused.find('\n'));
            // WebKit names a full disk only "Unspecified error during compile.".
            if (const auto full = diskNearlyFull(source)) message += "; " + *full;
            LogError("Content blocker " + identifier + " refused by WebKit: " + message);
        } else {
            message = "The filter compiler " + outcome.describe() + "; the previous compiled filter is kept";
            LogError("Content blocker " + identifier + ": " + message);
        }
        putBackPrevious();
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, message};
    }
    noteWorkerPeak(outcome.output);
    // Comes before the merge below: it turns the worker's indices into those of the rule file, so
    // that both lists count the same entries when they are joined and sorted.
    auto leftOut = leftOutEntries(identifier, source, outcome.output, chokeFree ? chokeFree->keptPositions : std::vector<std::size_t>());
    if (chokeFree) {
        // The record names the rule file, not the part of it compiled.
        record->ruleFileDigest = chokeFree->ruleFileDigest;
        leftOut.insert(leftOut.end(), chokeFree->leftOut.begin(), chokeFree->leftOut.end());
        std::sort(leftOut.begin(), leftOut.end());
    }
    if (const auto at = outcome.output.find("\nemptied "); at != std::string::npos) {
        // Nine characters are skipped for the newline and "emptied "; the cause runs to the end of
        // that line.
        const auto cause = outcome.output.substr(at + 9, outcome.output.find('\n', at + 9) - at - 9);
        LogError("Content blocker " + identifier + ": WebKit drops every entry of " + source.string() + " (\"" + cause +
                 "\"); it serves the empty placeholder");
    }
    auto compiledDigest = digestOf(store_ / record->compiledFile);
    if (!compiledDigest) {
        const std::string message = "The compiled filter " + (store_ / record->compiledFile).string() + " cannot be read";
        LogError("Content blocker " + identifier + ": " + message);
        return ContentBlockerError{ContentBlockerError::loadingInterrupted, message};
    }
    // The worker does not report this digest. Without it, CompileRecord::parse would reject the
    // record that is written below.
    record->compiledDigest = *compiledDigest;
    {
        // WebKit just wrote these bytes whole: they load without asking it again.
        std::lock_guard guard(loadMutex_);
        loadsByCompiledDigest_[*compiledDigest] = true;
    }
    {
        std::lock_guard guard(versionMutex_);
        // A compile that ends before anyone has asked for the version supplies it, which spares a
        // worker started just for that question. A version already known is left alone.
        if (!webKitVersion_) {
            webKitVersion_ = record->webKitVersion;
            versionCache_.store(record->webKitVersion);
        }
    }
    std::filesystem::create_directories(stampFolder_, ec);
    if (auto failed = writeFileAtomically(sourceStamp(identifier), record->format()); failed || ec) {
        // The filter is in place; only the next start's check will compile it again.
        LogError("Content blocker " + identifier + ": cannot record what it was compiled from in " +
                 stampFolder_.string() + ": " + (failed ? failed : ec).message());
    }
    recordLeftOut(identifier, record->ruleFileDigest, leftOut);
    // WebKit just wrote these bytes whole: a later start need not ask it to load them.
    recordLoading(identifier, *compiledDigest);
    // The placeholder's text is not kept, so the copy of the blocker's own rules from an earlier
    // compile stays in place.
    if (source != placeholderFile_) keepCompiledSource(identifier, source, record->ruleFileDigest);
    // The record, the left-out list and the copy of the rules have been dealt with by now, so a
    // listener can read the new state. The blocker's lock is still held: the callback must not
    // reload or restore this blocker on the same thread, or it would wait for itself.
    if (servedRulesChanged_) servedRulesChanged_();
    return std::nullopt;
}

// Callers hold stateMutex_. A missing or damaged file gives an empty map, which getState reads as
// enabled, and values that are not booleans are skipped.
std::map<std::string, bool> ContentBlockerHost::readStates() const {
    std::map<std::string, bool> states;
    auto text = readWholeFileText(stateFile_);
    if (!text) return states;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) {
        LogError("Ignoring damaged content-blocker state file " + stateFile_.string());
        return states;
    }
    for (auto& [key, value] : parsed.items()) {
        if (value.is_boolean()) states[key] = value.get<bool>();
    }
    return states;
}

// Knows each extension in blockers_, not just the content blockers. One without a stored state
// counts as enabled.
ContentBlockerHost::StateOrError ContentBlockerHost::getState(const std::string& identifier) const {
    if (!blockers_.count(identifier)) {
        return {std::nullopt, ContentBlockerError{ContentBlockerError::noExtensionFound, "No extension " + identifier}};
    }
    std::lock_guard guard(stateMutex_);
    const auto states = readStates();
    auto it = states.find(identifier);
    return {State{it == states.end() ? true : it->second}, std::nullopt};
}

std::optional<ContentBlockerError> ContentBlockerHost::setEnabled(const std::string& identifier, bool enabled) {
    if (!blockers_.count(identifier)) {
        return ContentBlockerError{ContentBlockerError::noExtensionFound, "No extension " + identifier};
    }
    // Reading, changing and writing back happen under one lock, as the whole file is rewritten;
    // otherwise two calls at once could lose one of their changes.
    std::lock_guard guard(stateMutex_);
    auto states = readStates();
    states[identifier] = enabled;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : states) out[key] = value;
    std::error_code ec;
    std::filesystem::create_directories(stateFile_.parent_path(), ec);
    // An error code tests true when the write failed.
    if (writeFileAtomically(stateFile_, out.dump(2))) {
        return ContentBlockerError{ContentBlockerError::loadingInterrupted,
                                   "Cannot write the state file " + stateFile_.string()};
    }
    // stateMutex_ is still held here, so the callback must not call getState or setEnabled on the
    // same thread.
    if (servedRulesChanged_) servedRulesChanged_();
    return std::nullopt;
}

}  // namespace tessiva::platform
