/*
 * Keeps daily block counts in an SQLite file in the group folder, one row per local day and type.
 * Opening checks the file and replaces it if it is corrupt; other failures leave it alone and are
 * thrown. The add methods compute today's date, then read, add and write rows inside one write
 * transaction, so another process cannot slip in between. Queries sum the rows of a period's
 * window. The add, query and reset methods hold one mutex around the single connection, and the
 * helpers they call expect it to be held.
 */
#include "app/storage/statistics/StatisticsStore.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/storage/folders/FileStorageOrigin.h"
#include "app/storage/statistics/SqliteDatabase.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFileName = "BlockingStatistics.sqlite";
// Stored in the blockerType column next to the real blocker types, so a query over all blockers
// has to list its types or it would add this total as well.
constexpr const char* kTotalType = "adsBlockedTotal";

// The UNIQUE pair is what the ON CONFLICT clause in addToRow relies on; without it the upsert
// would fail.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS DailyBlockCount (
    date INTEGER NOT NULL,
    blockerType TEXT NOT NULL,
    count INTEGER NOT NULL DEFAULT 0,
    UNIQUE (date, blockerType)
);
)sql";

StatisticsStoreError operationError(const std::exception& e) {
    return StatisticsStoreError(StatisticsStoreError::Kind::operationFailed, e.what());
}

// An exception that is not an SqliteError counts as no corruption, so it cannot lead to the file
// being deleted.
bool isCorruption(const std::exception& e) {
    auto sqlite = dynamic_cast<const SqliteError*>(&e);
    return sqlite && sqlite->isCorruption();
}

}  // namespace

SharedStatisticsStoreImpl::SharedStatisticsStoreImpl(std::shared_ptr<runtime::Clock> clock)
    : clock_(std::move(clock)) {
    fs::path group;
    try {
        group = platform::groupContainer();
    } catch (const std::exception& e) {
        LogError("Cannot access App Group container for statistics store");
        throw StatisticsStoreError(StatisticsStoreError::Kind::appGroupContainerUnavailable, e.what());
    }
    open(group);
}

SharedStatisticsStoreImpl::SharedStatisticsStoreImpl(const fs::path& groupFolder, std::shared_ptr<runtime::Clock> clock,
                                                     std::chrono::milliseconds busyTimeout)
    : clock_(std::move(clock)), busyTimeout_(busyTimeout) {
    open(groupFolder);
}

// Defined here, where SqliteDatabase is a complete type, as the unique_ptr needs to delete it.
SharedStatisticsStoreImpl::~SharedStatisticsStoreImpl() = default;

void SharedStatisticsStoreImpl::open(const fs::path& groupFolder) {
    const fs::path folder = groupFolder / FileStorageOrigin::statistics().path();
    fs::create_directories(folder);  // a failure is thrown unchanged
    storePath_ = folder / kStoreFileName;
    try {
        db_ = loadPersistentStore();
        LogInfo(fmt::format("SharedStatisticsStore initialized at {}", storePath_.string()));
    } catch (const std::exception& e) {
        LogError(fmt::format("Failed to load shared persistent Core Data store: {}", e.what()));
        // Recovery deletes the data, so it is kept for files that SQLite itself reports as damaged
        // or as no database.
        if (!isCorruption(e)) {
            // Busy, locked, not permitted, out of space: the data is fine, so keep it.
            throw StatisticsStoreError(StatisticsStoreError::Kind::failedToLoadStore, e.what());
        }
        db_ = recoverPersistentStore(e);
    }
}

std::unique_ptr<SqliteDatabase> SharedStatisticsStoreImpl::loadPersistentStore() {
    auto db = std::make_unique<SqliteDatabase>(storePath_, static_cast<int>(busyTimeout_.count()));
    // Readers and the writer of the other process do not block each other in WAL mode.
    db->execute("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL does not sync on every commit: a power loss may cost the latest counts
    // but does not corrupt the file.
    db->execute("PRAGMA synchronous=NORMAL");
    db->execute(kSchema);
    auto check = db->prepare("PRAGMA quick_check");
    // A healthy file yields the single row "ok"; otherwise the rows describe the damage. The error
    // carries the corruption code so that open takes the recovery path, just as when SQLite
    // reports damage itself.
    if (!check.step() || check.columnText(0) != "ok")
        throw SqliteError(11 /* corrupt */, "integrity check failed: " + check.columnText(0));
    return db;
}

std::unique_ptr<SqliteDatabase> SharedStatisticsStoreImpl::recoverPersistentStore(const std::exception& loadError) {
    LogError(fmt::format("Shared statistics store corrupted at {}. All accumulated statistics data will be lost. "
                         "Original error: {}",
                         storePath_.string(), loadError.what()));
    std::error_code failure;
    // The side files go too, since an old log left beside a new database could be taken for its
    // own. A file that does not exist sets no error, and the first real failure is kept for the
    // log.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        fs::remove(storePath_.string() + suffix, ec);
        if (ec && !failure) failure = ec;
    }
    if (failure) LogError(fmt::format("Failed to destroy shared persistent store: {}", failure.message()));
    else LogInfo("Destroyed corrupted shared persistent store");
    // A failed removal is not final: this second load decides. It runs outside the corruption
    // check in open, so a file that is still damaged ends in failedToLoadStore and not in another
    // round of recovery.
    try {
        auto db = loadPersistentStore();
        LogInfo(fmt::format("Fresh SharedStatisticsStore created at {}", storePath_.string()));
        return db;
    } catch (const std::exception& e) {
        LogError(fmt::format("Failed to recreate shared statistics store: {}", e.what()));
        throw StatisticsStoreError(StatisticsStoreError::Kind::failedToLoadStore, e.what());
    }
}

// The day is identified by the Unix time of its local midnight, the same value dateWindow uses for
// its bounds, so rows and windows compare directly.
int64_t SharedStatisticsStoreImpl::today() const {
    auto day = localDayStart(clock_->wallNow());
    if (!day) throw StatisticsStoreError(StatisticsStoreError::Kind::operationFailed, "cannot compute today's date");
    return *day;
}

// Returns the old count, or none if the row is new, and the new count. With 40 stored, adding 3
// gives {40, 43}; without a row it gives {none, 3}. It must run inside a write transaction,
// because the read and the write are separate statements and a concurrent add between them would
// be lost.
std::pair<std::optional<int64_t>, int64_t> SharedStatisticsStoreImpl::addToRow(int64_t day, std::string_view type,
                                                                                int64_t added) {
    auto select = db_->prepare("SELECT count FROM DailyBlockCount WHERE date = ?1 AND blockerType = ?2 LIMIT 1");
    select.bind(1, day).bind(2, type);
    std::optional<int64_t> old;
    if (select.step()) old = select.columnInt64(0);
    int64_t updated = 0;
    // An overflow throws before anything is written for this row, and the exception rolls back the
    // rows already written in the same transaction.
    if (__builtin_add_overflow(old.value_or(0), added, &updated))
        throw StatisticsStoreError(StatisticsStoreError::Kind::operationFailed,
                                   fmt::format("count of {} overflows", type));
    // excluded.count is the finished sum bound as ?3, so the update replaces the old count and
    // must not add to it.
    auto upsert = db_->prepare(
        "INSERT INTO DailyBlockCount (date, blockerType, count) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (date, blockerType) DO UPDATE SET count = excluded.count");
    upsert.bind(1, day).bind(2, type).bind(3, updated);
    upsert.step();
    return {old, updated};
}

// Errors already in the store's own type, such as an overflow, keep their kind and message; others
// are wrapped as operationFailed. By then inWriteTransaction has attempted the rollback.
void SharedStatisticsStoreImpl::writeTransaction(const std::function<void()>& work) {
    try {
        inWriteTransaction(*db_, work);
    } catch (const StatisticsStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw operationError(e);
    }
}

void SharedStatisticsStoreImpl::addCountRows(int64_t day, const BlockerCounts& counts) {
    // Plain names, not structured bindings: the log macros capture them in a lambda,
    // which clang 14 (the fuzz build) does not allow for bindings.
    for (const auto& entry : counts) {
        const auto& type = entry.first;
        const auto count = entry.second;
        // Zero and negative counts are skipped, so they neither create empty rows nor lower a
        // stored count.
        if (count < 1) continue;
        const auto row = addToRow(day, rawValue(type), count);
        const auto& old = row.first;
        const auto updated = row.second;
        if (old) {
            LogDebug(fmt::format("Updated stats for {} on {}: {} + {} = {}", rawValue(type), dateText(day), *old,
                                 count, updated));
        } else {
            LogDebug(fmt::format("Created stats for {} on {}: {}", rawValue(type), dateText(day), count));
        }
    }
}

void SharedStatisticsStoreImpl::addTotalRow(int64_t day, int64_t count) {
    const auto row = addToRow(day, kTotalType, count);
    const auto& old = row.first;
    const auto updated = row.second;
    if (old) {
        LogDebug(fmt::format("Updated ads-blocked total on {}: {} + {} = {}", dateText(day), *old, count, updated));
    } else {
        LogDebug(fmt::format("Created ads-blocked total on {}: {}", dateText(day), count));
    }
}

namespace {

// Lets the callers return early, so a batch without positive counts does not take the write lock
// that other processes wait for.
bool anyPositive(const BlockerCounts& counts) {
    for (const auto& entry : counts)
        if (entry.second >= 1) return true;
    return false;
}

}  // namespace

void SharedStatisticsStoreImpl::addCounts(const BlockerCounts& counts) {
    std::lock_guard guard(mutex_);
    // The date is taken once before the transaction, so all rows of a call land on the same day
    // even if midnight passes meanwhile.
    const int64_t day = today();
    if (!anyPositive(counts)) return;
    writeTransaction([&] { addCountRows(day, counts); });
}

void SharedStatisticsStoreImpl::addAdsBlockedTotal(int64_t count) {
    std::lock_guard guard(mutex_);
    const int64_t day = today();
    writeTransaction([&] { addTotalRow(day, count); });
}

void SharedStatisticsStoreImpl::addBatch(const BlockerCounts& counts, int64_t adsBlockedTotal) {
    std::lock_guard guard(mutex_);
    const int64_t day = today();
    if (!anyPositive(counts) && adsBlockedTotal < 1) return;
    // Blocker counts and the total share one transaction: either both are stored or, after an
    // exception, neither is. The total is written even when no blocker count is positive, and the
    // other way round.
    writeTransaction([&] {
        addCountRows(day, counts);
        if (adsBlockedTotal > 0) addTotalRow(day, adsBlockedTotal);
    });
}

namespace {

struct Sum {
    int64_t rows = 0;
    int64_t total = 0;
};

// Builds the query with numbered placeholders: types first, then the window. Two types with a
// window give IN (?1, ?2) AND date >= ?3 AND date < ?4, so `next` is 3. Without a window the date
// condition is left out and all days count. The types list must not be empty, since the sum is
// meant for named types.
Sum sumRows(SqliteDatabase& db, std::optional<DayWindow> window, const std::vector<std::string_view>& types) {
    std::string sql = "SELECT COUNT(*), SUM(count) FROM DailyBlockCount WHERE blockerType IN (";
    for (size_t i = 0; i < types.size(); ++i) sql += fmt::format("{}?{}", i ? ", " : "", i + 1);
    sql += ")";
    const int next = static_cast<int>(types.size()) + 1;
    if (window) sql += fmt::format(" AND date >= ?{} AND date < ?{}", next, next + 1);
    auto query = db.prepare(sql);
    for (size_t i = 0; i < types.size(); ++i) query.bind(static_cast<int>(i) + 1, types[i]);
    if (window) query.bind(next, window->start).bind(next + 1, window->end);
    Sum sum;
    if (query.step()) {
        sum.rows = query.columnInt64(0);
        // SUM over no rows is NULL while COUNT is 0, so an empty period is turned into zero here.
        sum.total = query.columnIsNull(1) ? 0 : query.columnInt64(1);
    }
    return sum;
}

}  // namespace

int64_t SharedStatisticsStoreImpl::queryStatistics(StatisticsPeriod period,
                                                   std::optional<SafariBlockerType> blockerType) {
    std::lock_guard guard(mutex_);
    std::vector<std::string_view> types;
    if (blockerType) {
        types.push_back(rawValue(*blockerType));
    } else {
        // Names every blocker type instead of dropping the filter, which keeps the adsBlockedTotal
        // rows out of the sum.
        for (auto type : allSafariBlockerTypes()) types.push_back(rawValue(type));
    }
    try {
        Sum sum = sumRows(*db_, dateWindow(period, clock_->wallNow()), types);
        LogDebug(fmt::format("Query stats for period={}, {}: {} records, total: {}", text(period),
                             blockerType ? rawValue(*blockerType) : "all", sum.rows, sum.total));
        return sum.total;
    } catch (const std::exception& e) {
        throw operationError(e);
    }
}

int64_t SharedStatisticsStoreImpl::queryAdsBlockedTotal(StatisticsPeriod period) {
    std::lock_guard guard(mutex_);
    try {
        // Reads just the separately kept total, which is not derived from the blocker rows and may
        // differ from their sum.
        Sum sum = sumRows(*db_, dateWindow(period, clock_->wallNow()), {kTotalType});
        LogDebug(fmt::format("Query ads-blocked total for period={}: {} records, total: {}", text(period), sum.rows,
                             sum.total));
        return sum.total;
    } catch (const std::exception& e) {
        throw operationError(e);
    }
}

void SharedStatisticsStoreImpl::resetAll() {
    std::lock_guard guard(mutex_);
    try {
        // Deletes the rows but keeps the table and the file, so the open connection stays usable
        // and the next add starts again from no row.
        inWriteTransaction(*db_, [&] { db_->execute("DELETE FROM DailyBlockCount"); });
    } catch (const std::exception& e) {
        throw operationError(e);
    }
    LogInfo("All shared statistics reset");
}

}  // namespace tessiva::app
