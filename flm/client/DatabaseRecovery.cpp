// The filter database as the framework lays it out: user rules are the rules of filter
// -1, custom filters are the filters marked custom, each with its rules text.
#include "flm/client/DatabaseRecovery.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

namespace tessiva::flm {

namespace fs = std::filesystem;

namespace {

// A connection closed this way may still have unfinalised statements: sqlite3_close_v2 then puts
// off the real close until the last one is finalised. The functions below declare their statement
// after the database, so it goes first anyway.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Database openReadOnly(const fs::path& path) {
    sqlite3* raw = nullptr;
    // The result code is not looked at, because SQLite normally hands back a handle even when
    // opening fails. A path that cannot be opened therefore tends to show up as a failing first
    // statement rather than as a null Database. The handle skips SQLite's own mutex, so one
    // connection must not be used by two threads at once.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    return Database(raw);
}

// Null means the SQL did not compile against this database, for instance because a table or column
// is missing. salvageUserData relies on that to tell older layouts apart.
Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return nullptr;
    return Statement(raw);
}

// An SQL NULL becomes an empty string. The text is fetched before its byte count, so the count
// belongs to the UTF-8 form, and a text with a NUL byte inside is copied whole.
std::string text(sqlite3_stmt* statement, int column) {
    const auto* value = sqlite3_column_text(statement, column);
    return value ? std::string(reinterpret_cast<const char*>(value),
                               static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

// Splits at line feeds, drops one trailing carriage return per line and leaves out lines that are
// then empty: "a\r\n\nb" gives "a" and "b". A last line without a line feed counts too, because
// its end is taken as the end of the body.
std::vector<std::string> lines(const std::string& body) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// Gives the first column of the first row. Nothing covers a statement that does not compile, a
// failing step and an empty result alike; a row holding NULL still counts as found and gives an
// empty string.
std::optional<std::string> singleText(sqlite3* db, const char* sql) {
    auto statement = prepare(db, sql);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
    return text(statement.get(), 0);
}

}  // namespace

std::optional<std::string> databaseDamage(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return "cannot be read: " + ec.message();
    if (size == 0) return std::string("it is empty");
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    // The signature is 15 visible characters and a closing NUL, 16 bytes in all. The explicit
    // lengths keep that NUL in both strings; without them the comparison would stop short of it.
    if (in.gcount() != sizeof header || std::string(header, sizeof header) != std::string("SQLite format 3\0", 16)) {
        return std::string("it is not an SQLite database");
    }
    auto db = openReadOnly(path);
    if (!db) return std::string("it cannot be opened");
    // SQLite answers with the single row "ok" when it finds no fault, and with rows describing the
    // faults otherwise; the first of those becomes the reason.
    const auto check = singleText(db.get(), "PRAGMA quick_check");
    if (!check) return std::string("its integrity check cannot run: ") + sqlite3_errmsg(db.get());
    if (*check != "ok") return "it fails its integrity check: " + *check;
    if (!singleText(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'filter'")) {
        return std::string("it holds no filter tables");
    }
    return std::nullopt;
}

bool holdsCatalogueFilters(const fs::path& path) {
    auto db = openReadOnly(path);
    // One row is enough for the answer. A database that cannot be opened or queried gives false as
    // well, so false alone does not prove that it was emptied.
    return db && singleText(db.get(), "SELECT filter_id FROM filter WHERE is_custom = 0 AND filter_id >= 0 LIMIT 1");
}

SalvagedUserData salvageUserData(const fs::path& path) {
    SalvagedUserData data;
    auto db = openReadOnly(path);
    if (!db) return data;
    // Each part is read by its own statement, so a failure in one leaves the others their chance.
    // A row with empty text sets userRules to an empty list, which is different from leaving it
    // unset.
    if (auto rules = singleText(db.get(), "SELECT text FROM rules WHERE filter_id = -1")) data.userRules = lines(*rules);
    if (auto disabled = singleText(db.get(), "SELECT text FROM disabled_rules WHERE filter_id = -1")) {
        data.disabledUserRules = lines(*disabled);
    }
    // The addresses the user chose for a list on this computer or its network go along; an
    // older database knows only a mark, or nothing, and then none of its lists has any.
    const auto customFilters = [&db](const char* reach) {
        return prepare(db.get(), (std::string("SELECT f.download_url, f.title, f.description, f.is_trusted, f.is_enabled, "
                                              "f.last_download_time, r.text, ") +
                                  reach + " FROM filter f JOIN rules r ON r.filter_id = f.filter_id "
                                          "WHERE f.is_custom = 1 ORDER BY f.filter_id")
                                     .c_str());
    };
    // Tried from the fullest layout to the barest. A missing column already fails in prepare,
    // before a row is read, and the constants standing in for it keep columns 7 and 8 in place for
    // the reads below. The join leaves out a custom filter that has no row in rules.
    auto statement = customFilters("f.own_local_address, f.own_local_addresses");
    if (!statement) statement = customFilters("f.own_local_address, ''");
    if (!statement) statement = customFilters("0, ''");
    if (!statement) return data;
    // A damaged page ends the walk; what was read before it is kept.
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        SalvagedUserData::CustomFilter filter;
        filter.downloadUrl = text(statement.get(), 0);
        filter.title = text(statement.get(), 1);
        filter.description = text(statement.get(), 2);
        filter.isTrusted = sqlite3_column_int(statement.get(), 3) != 0;
        filter.isEnabled = sqlite3_column_int(statement.get(), 4) != 0;
        filter.lastDownloadTime = sqlite3_column_int64(statement.get(), 5);
        filter.body = text(statement.get(), 6);
        filter.own.marked = sqlite3_column_int(statement.get(), 7) != 0;
        const std::string addresses = text(statement.get(), 8);
        for (size_t start = 0; start < addresses.size();) {
            // find gives npos, the largest size_t, when no comma is left, so the minimum is then
            // the end of the text. Empty pieces are skipped: "a,,b" gives "a" and "b".
            const size_t end = std::min(addresses.find(',', start), addresses.size());
            if (end > start) filter.own.addresses.push_back(addresses.substr(start, end - start));
            start = end + 1;
        }
        data.customFilters.push_back(std::move(filter));
    }
    return data;
}

std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // gmtime_r fills the local variable instead of a buffer shared between threads. The stamp
    // counts whole seconds, so two calls within one second give the same text.
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

}  // namespace tessiva::flm
