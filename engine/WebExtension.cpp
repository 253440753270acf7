/*
 * Builds the filter engine into a folder shared between processes, reopens it when a newer build
 * appears, and answers page lookups from it. buildFilterEngine() writes rules, index and digests,
 * and last a time stamp in meta.bin; currentEngine() compares that stamp with the one it has
 * loaded and opens, keeps or rebuilds the engine. Lookups go through currentEngine(), so they see
 * new builds without being told. The file lock orders access between processes, while stateMutex_
 * guards the loaded engine and the record of refused builds.
 */
#include "engine/WebExtension.h"

#include "engine/EngineDigests.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <system_error>

#include "engine/AtomicFile.h"
#include "engine/EngineMeta.h"
#include "engine/FileBytes.h"
#include "engine/UrlParts.h"
#include "shared/logger/Logger.h"

namespace tessiva::engine {

namespace fs = std::filesystem;

namespace {

// The piece after the last newline is kept even when empty: "a\nb\n" gives "a", "b" and "", and an
// empty text gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Used for cleanup, also inside catch blocks, where a throw would replace the error being
// reported.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A path that cannot be examined counts as absent.
bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Orders by group, then by version, so one group used with two parser versions gets two instances.
struct InstanceKey {
    std::string groupID;
    double version;
    bool operator<(const InstanceKey& other) const {
        // 0.0 and -0.0 compare equal, as they should.
        if (groupID != other.groupID) return groupID < other.groupID;
        return version < other.version;
    }
};

}  // namespace

WebExtension::WebExtension(const fs::path& containerURL, std::shared_ptr<const AdvancedRuleParser> parser)
    : baseURL_(containerURL / Schema::BASE_DIR), parser_(std::move(parser)) {
    std::error_code ec;
    if (!fs::exists(baseURL_, ec)) {
        fs::create_directories(baseURL_, ec);
        if (ec)
            throw WebExtensionError(WebExtensionError::Kind::containerURLCreationFailed,
                                    "Cannot create " + baseURL_.string() + ": " + ec.message());
    }
    // Opened only now because the lock file lies in the folder created above.
    fileLock_ = FileLock::open(file(Schema::LOCK_FILE_NAME));
}

// Returns one instance per group and parser version. When one exists already, the parser passed in
// is dropped and the first one stays in use. The parser must not be null, since its version is
// read for the key.
std::shared_ptr<WebExtension> WebExtension::shared(const std::string& groupID,
                                                   std::shared_ptr<const AdvancedRuleParser> parser,
                                                   const ContainerLocator& locator) {
    static std::mutex* mutex = new std::mutex();
    static auto* table = new std::map<InstanceKey, std::shared_ptr<WebExtension>>();
    // Held through construction, so two first callers cannot create two instances. If the locator
    // or the constructor fails, nothing is stored and the next call tries again.
    std::lock_guard guard(*mutex);
    InstanceKey key{groupID, parser->safariVersion()};
    if (auto it = table->find(key); it != table->end()) return it->second;
    auto container = locator(groupID);
    if (!container)
        throw WebExtensionError(WebExtensionError::Kind::containerURLNotFound,
                                "No application-group container for " + groupID);
    auto instance = std::make_shared<WebExtension>(*container, std::move(parser));
    table->emplace(key, instance);
    return instance;
}

double WebExtension::engineTimestamp() const {
    // currentEngine() holds this mutex while it opens or rebuilds, so this call can wait that
    // long.
    std::lock_guard guard(stateMutex_);
    return engineTimestamp_;
}

// Prepares every file under a temporary name and renames them only when all are complete, so a
// failure before the first commit leaves the previous build in place. The engine is returned but
// not installed here; currentEngine() picks the build up through its stamp. Standard exceptions
// leave as buildEngineFailed.
std::shared_ptr<FilterEngine> WebExtension::buildFilterEngine(const std::string& rules, BuildReport* report) {
    // rebuildFromPlainRules() calls this with a hold of its own on the same lock, so holds must be
    // able to nest.
    FileLockHold hold(fileLock_.get());
    try {
        const std::vector<std::string> lines = splitLines(rules);

        TempFile rulesBin(file(Schema::FILTER_RULE_STORAGE_FILE_NAME));
        auto written = FilterRuleStorage::writeRules(rulesBin.fd(), lines, *parser_);
        rulesBin.sync();
        // The storage gets its own descriptor, which refers to the open file and not to its name,
        // so the engine can go on reading after the rename.
        int storageFd = ::dup(rulesBin.fd());
        if (storageFd < 0) throw std::system_error(errno, std::generic_category(), "cannot keep the rules file open");
        auto storage = FilterRuleStorage::adopt(storageFd);
        auto engine = FilterEngine::build(storage);

        TempFile engineBin(file(Schema::FILTER_ENGINE_INDEX_FILE_NAME));
        engineBin.write(bytes::asView(engine->indexData()));
        engineBin.sync();
        TempFile rulesTxt(file(Schema::RULES_FILE_NAME));
        rulesTxt.write(rules);
        rulesTxt.sync();
        // Read back from disk because the records went straight to the descriptor; the text and
        // the index are still in memory and are hashed there.
        const auto storageDigest = EngineDigests::sha256HexOfFile(rulesBin.path());
        if (!storageDigest) throw std::runtime_error("cannot hash the rule storage");
        TempFile digests(file(Schema::DIGESTS_FILE_NAME));
        digests.write(EngineDigests{EngineDigests::sha256Hex(rules), *storageDigest,
                                    EngineDigests::sha256Hex(bytes::asView(engine->indexData()))}
                          .format());
        digests.sync();

        // The rules file and the index only make sense together: should the second
        // rename fail after the first, no stamp may point readers at the mixed pair.
        rulesTxt.commit();
        rulesBin.commit();
        try {
            engineBin.commit();
            digests.commit();
        } catch (...) {
            // With the stamp gone but rules.bin present, readMeta() reports damage instead of an
            // empty folder.
            removeQuietly(file(Schema::ENGINE_META_FILE_NAME));
            throw;
        }
        // The renames must reach the disk before the stamp that announces them.
        syncDirectory(baseURL_);

        // A stamp never goes back, even when the clock does, or readers would keep the
        // older build.
        double stamp = secondsSince1970();
        // currentEngine() accepts only a strictly greater stamp. If the last build says 1000 and
        // the clock 990, the new stamp is the next double above 1000. When the old stamp is
        // unreadable or implausible, the clock's value stands.
        try {
            EngineMeta previous = EngineMeta::read(file(Schema::ENGINE_META_FILE_NAME), fileLock_.get());
            // A stamp no build wrote (a random meta.bin) is no time to stay ahead of.
            if (!previous.implausibility(stamp) && !(stamp > previous.timestamp))
                stamp = std::nextafter(previous.timestamp, INFINITY);
        } catch (const std::exception&) {
        }
        // Written last: until this succeeds, readers have no new stamp to follow.
        EngineMeta::write({stamp, Schema::VERSION}, file(Schema::ENGINE_META_FILE_NAME), fileLock_.get());
        removeQuietly(file(Schema::MIGRATION_MARKER_FILE_NAME));
        // Filled only on success; callers that need no report pass null.
        if (report) *report = {written.rulesCount, written.skippedTooLong, std::move(written.unreadableScriptlets)};
        return engine;
    } catch (const std::exception& e) {
        throw WebExtensionError(WebExtensionError::Kind::buildEngineFailed, e.what());
    }
}

// Opens the stored build after checking rules.bin and engine.bin against their digests, and throws
// on the first problem. The caller must hold the file lock, or the files could change between the
// checks.
std::shared_ptr<FilterEngine> WebExtension::openBuild() {
    std::string damage;
    const auto digests = readDigests(damage);
    if (!digests) throw std::runtime_error(damage);
    // Each file's digest is taken from the bytes of the one read that loads it: the
    // rules file's records are walked for their starts, the index is read whole. Rules
    // themselves are read later, when a query names them.
    auto storage = FilterRuleStorage::open(file(Schema::FILTER_RULE_STORAGE_FILE_NAME));
    EngineDigests::Sha256 storageDigest;
    const auto records = FilterEngine::recordsOf(
        *storage, [&](const std::uint8_t* data, std::size_t size) { storageDigest.update(data, size); });
    // The digest is complete only once recordsOf() has walked the whole file, so the comparison
    // has to follow it.
    if (storageDigest.hex() != digests->ruleStorage)
        throw std::runtime_error(mismatchOf(Schema::FILTER_RULE_STORAGE_FILE_NAME));
    const bytes::Buffer index = readWholeFile(file(Schema::FILTER_ENGINE_INDEX_FILE_NAME));
    if (EngineDigests::sha256Hex(bytes::asView(index)) != digests->engineIndex)
        throw std::runtime_error(mismatchOf(Schema::FILTER_ENGINE_INDEX_FILE_NAME));
    return FilterEngine::fromIndexData(std::move(storage), index, records);
}

// Builds the engine anew from rules.txt, with a marker file present while it runs and removed on
// each way out after it is created. Returns null instead of throwing when the text is missing,
// damaged or cannot be built. The timestamp changes only on success.
std::shared_ptr<FilterEngine> WebExtension::rebuildFromPlainRules(double& timestamp) {
    FileLockHold hold(fileLock_.get());
    fs::path marker = file(Schema::MIGRATION_MARKER_FILE_NAME);
    if (fileExists(marker)) {
        // Under the lock a marker can only be left by a holder that died mid-rebuild.
        // Without the lock another process may be rebuilding right now.
        if (!hold.held()) return nullptr;
        removeQuietly(marker);
    }
    { std::ofstream touch(marker); }
    fs::path rulesTxt = file(Schema::RULES_FILE_NAME);
    if (!fileExists(rulesTxt)) {
        removeQuietly(marker);
        LogError("Advanced-blocking engine: no rules text at " + rulesTxt.string() + " to rebuild from");
        return nullptr;
    }
    // An engine built from a damaged text would silently drop rules.
    if (auto damage = damageOf({Schema::RULES_FILE_NAME})) {
        removeQuietly(marker);
        LogError("Advanced-blocking engine: not rebuilt from " + rulesTxt.string() + ": " + *damage +
                 "; the next update of the filters builds it from the filter rules");
        return nullptr;
    }
    try {
        auto engine = buildFilterEngine(std::string(bytes::asView(readWholeFile(rulesTxt))));
        removeQuietly(marker);
        // buildFilterEngine() returns no stamp, so it is read back. If that fails the caller's
        // older value stays, and a later call can still find the newer stamp and open the build.
        try {
            timestamp = EngineMeta::read(file(Schema::ENGINE_META_FILE_NAME), fileLock_.get()).timestamp;
        } catch (const std::exception&) {
        }
        return engine;
    } catch (const std::exception& e) {
        removeQuietly(marker);
        LogError("Advanced-blocking engine: cannot rebuild " + baseURL_.string() + " from " + rulesTxt.string() +
                 ": " + e.what());
        return nullptr;
    }
}

// Has three outcomes: a usable stamp, no stamp with damage filled in, or no stamp with damage left
// empty, meaning nothing was built yet. The text is not cleared here, so it must come in empty.
std::optional<EngineMeta> WebExtension::readMeta(std::string& damage) const {
    try {
        EngineMeta meta = EngineMeta::read(file(Schema::ENGINE_META_FILE_NAME), fileLock_.get());
        if (std::isfinite(meta.timestamp) && meta.timestamp > 0) return meta;
        damage = "meta.bin holds no build time";
    } catch (const std::system_error& e) {
        // A missing meta.bin counts as damage only when a rules or index file shows that a build
        // once existed.
        const bool built = fileExists(file(Schema::FILTER_RULE_STORAGE_FILE_NAME)) ||
                           fileExists(file(Schema::FILTER_ENGINE_INDEX_FILE_NAME));
        // Before the first build there is nothing to repair.
        if (e.code() != std::errc::no_such_file_or_directory || built) damage = e.what();
    } catch (const std::exception&) {
        damage = "meta.bin is damaged";
    }
    return std::nullopt;
}

// Returns the engine to use now, loading a newer build first if there is one. Say 100 is loaded
// and 120 turns out damaged: 120 is noted as refused and a rebuild is tried. If that fails, later
// calls skip 120 and keep serving 100, until a build with another, newer stamp clears
// repairFailed_.
std::shared_ptr<FilterEngine> WebExtension::currentEngine(double& timestamp) {
    std::lock_guard guard(stateMutex_);
    // One hold for reading the stamp and opening the files it names, so a build that
    // lands in between cannot pair a newer build with an older stamp.
    FileLockHold hold(fileLock_.get());
    std::string damage;
    const auto meta = readMeta(damage);
    if (meta && meta->timestamp > engineTimestamp_ && meta->timestamp != refusedTimestamp_) {
        // A new build deserves a fresh repair attempt, whatever became of the last one.
        repairFailed_ = false;
        if (meta->schemaVersion == Schema::VERSION) {
            try {
                filterEngine_ = openBuild();
                engineTimestamp_ = meta->timestamp;
            } catch (const std::exception& e) {
                damage = e.what();
                // Damage is now set as well, so the repair below runs within this same call.
                refusedTimestamp_ = meta->timestamp;
            }
        } else {
            // Starts from the loaded stamp, so a rebuild whose stamp cannot be read back leaves it
            // unchanged.
            double rebuilt = engineTimestamp_;
            if (auto engine = rebuildFromPlainRules(rebuilt)) {
                filterEngine_ = std::move(engine);
                engineTimestamp_ = rebuilt;
            } else {
                // Damage stays empty on this path, which keeps the repair below from repeating the
                // rebuild that just failed.
                refusedTimestamp_ = meta->timestamp;
            }
        }
    }
    // A refused build is rebuilt from its rules text once; should that fail as well,
    // nothing is tried again until another build lands.
    if (!damage.empty() && !repairFailed_) {
        LogError("Advanced-blocking engine in " + baseURL_.string() + " refused (" + damage +
                 "); rebuilding it from the rules text");
        double rebuilt = engineTimestamp_;
        if (auto engine = rebuildFromPlainRules(rebuilt)) {
            filterEngine_ = std::move(engine);
            engineTimestamp_ = rebuilt;
            LogInfo("Advanced-blocking engine in " + baseURL_.string() + " rebuilt");
        } else {
            repairFailed_ = true;
        }
    }
    // The earlier engine and its stamp are returned even when a newer build was refused; the
    // engine is null if none was ever loaded.
    timestamp = engineTimestamp_;
    return filterEngine_;
}

// A digests file that exists but cannot be read is reported as missing; one that is read but does
// not parse, as damaged.
std::optional<EngineDigests> WebExtension::readDigests(std::string& damage) const {
    std::optional<std::string> text;
    try {
        if (fileExists(file(Schema::DIGESTS_FILE_NAME))) {
            text = std::string(bytes::asView(readWholeFile(file(Schema::DIGESTS_FILE_NAME))));
        }
    } catch (const std::exception&) {
    }
    if (!text) {
        damage = std::string("the digests of the build (") + Schema::DIGESTS_FILE_NAME + ") are missing";
        return std::nullopt;
    }
    auto digests = EngineDigests::parse(*text);
    if (!digests) damage = std::string("the digests of the build (") + Schema::DIGESTS_FILE_NAME + ") are damaged";
    return digests;
}

std::string WebExtension::mismatchOf(const char* name) {
    return std::string(name) + " does not match the digest recorded when it was built";
}

// Hashes the named files in the order given and reports the first that fails; nullopt means all of
// them match.
std::optional<std::string> WebExtension::damageOf(std::initializer_list<const char*> names) const {
    std::string damage;
    const auto digests = readDigests(damage);
    if (!digests) return damage;
    for (const char* name : names) {
        // Any name other than the rules text or the rule storage is compared with the index
        // digest, so a new file needs its own branch here.
        const std::string& expected = std::string_view(name) == Schema::RULES_FILE_NAME ? digests->rulesText
                                      : std::string_view(name) == Schema::FILTER_RULE_STORAGE_FILE_NAME
                                          ? digests->ruleStorage
                                          : digests->engineIndex;
        const auto actual = EngineDigests::sha256HexOfFile(file(name));
        if (!actual) return std::string(name) + " cannot be read";
        if (*actual != expected) return mismatchOf(name);
    }
    return std::nullopt;
}

// Checks the stored files without loading, repairing or changing any state. A folder with no build
// yet gives nullopt, just like an intact one. Unlike currentEngine(), it also reports an
// implausible stamp and hashes rules.txt along with the other two files.
std::optional<std::string> WebExtension::filesDamage() const {
    FileLockHold hold(fileLock_.get());
    std::string damage;
    const auto meta = readMeta(damage);
    if (!meta) return damage.empty() ? std::nullopt : std::optional<std::string>(damage);
    if (auto implausible = meta->implausibility(secondsSince1970())) return implausible;
    return damageOf({Schema::RULES_FILE_NAME, Schema::FILTER_RULE_STORAGE_FILE_NAME, Schema::FILTER_ENGINE_INDEX_FILE_NAME});
}

// More than a query: it may open a new build or rebuild a damaged one.
bool WebExtension::hasEngine() {
    double timestamp = 0;
    return currentEngine(timestamp) != nullptr;
}

// Collects what applies to a page, given the address of the top page when it is shown in a frame.
// Having no engine and any standard exception both give nullopt; an engine with no matching rule
// gives an empty configuration.
std::optional<WebExtension::Configuration> WebExtension::lookup(std::string_view pageUrl,
                                                                std::optional<std::string_view> topUrl) {
    try {
        double timestamp = 0;
        auto engine = currentEngine(timestamp);
        if (!engine) return std::nullopt;

        std::string_view pageHost = UrlParts::parse(pageUrl).host;
        std::string_view topHost = topUrl ? UrlParts::parse(*topUrl).host : std::string_view();
        Request request{std::string(pageUrl), false, false};
        // Without both hosts the request stays a first-party main document.
        if (!pageHost.empty() && !topHost.empty()) {
            request.subdocument = true;
            auto page = PublicSuffixList::effectiveTLDPlusOne(pageHost);
            auto top = PublicSuffixList::effectiveTLDPlusOne(topHost);
            request.thirdParty = (page || top) && !(page && top && *page == *top);
        }
        return makeConfiguration(engine->findAll(request), timestamp);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Lists, sorted and without repeats, the hosts that rules name in their domain lists or at the
// start of a "||" pattern. An error part-way gives an empty list, not a partial one.
std::vector<std::string> WebExtension::namedHosts() {
    std::vector<std::string> hosts;
    try {
        double timestamp = 0;
        auto engine = currentEngine(timestamp);
        if (!engine) return hosts;
        // The local engine pointer keeps the storage alive even if another thread installs a newer
        // engine during the walk.
        auto records = engine->storage().makeIterator();
        while (auto record = records.next()) {
            const FilterRule& rule = record->second;
            for (const auto* domains : {&rule.permittedDomains, &rule.restrictedDomains}) {
                for (const auto& domain : *domains) {
                    // An entry such as "example.*" stands for many hosts and cannot be listed as
                    // one.
                    if (!domain.empty() && !domain.ends_with(".*")) hosts.push_back(domain);
                }
            }
            // An exception for a host's addresses ("||host^"): its pages get less.
            if (rule.urlPattern.starts_with("||")) {
                const std::string_view rest = std::string_view(rule.urlPattern).substr(2);
                // "||example.org^" yields "example.org"; with no delimiter the whole rest is
                // taken.
                const std::string_view host = rest.substr(0, rest.find_first_of("^/:*|?"));
                if (!host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") == host.npos) {
                    hosts.emplace_back(host);
                }
            }
        }
    } catch (const std::exception&) {
        hosts.clear();
    }
    // Sorting has to come first, as unique() removes only neighbouring duplicates.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

// Sorts the rules' contents into style and script lists, keeping the order of the rules within
// each list. Rules without content are skipped, and so is a scriptlet the parser gives no result
// for.
WebExtension::Configuration WebExtension::makeConfiguration(const std::vector<RuleRef>& rules,
                                                            double timestamp) const {
    Configuration config;
    config.engineTimestamp = timestamp;
    for (const auto& rule : rules) {
        if (!rule->cosmeticContent) continue;
        const Action a = rule->action;
        const std::string& content = *rule->cosmeticContent;
        // Style rules are recognised by either style bit, so extendedCSS may be set beside it to
        // choose the list. The script kinds must match exactly, and a rule with any other
        // combination adds nothing.
        if (a.intersects(Action::cssDisplayNone | Action::cssInject)) {
            (a.contains(Action::extendedCSS) ? config.extendedCss : config.css).push_back(content);
        } else if (a.rawValue == Action::scriptlet) {
            if (auto scriptlet = parser_->parseScriptlet(content)) config.scriptlets.push_back(std::move(*scriptlet));
        } else if (a.rawValue == Action::scriptInject) {
            config.js.push_back(content);
        }
    }
    return config;
}

}  // namespace tessiva::engine
