/*
 * Wraps the SQLite C API so that failing result codes become SqliteError and handles are released
 * by destructors. The database prepares statements, and a statement keeps a pointer back to it for
 * error texts, so the database has to outlive its statements. A statement is bound, stepped, and
 * read by column while step returns true; reset makes it ready for new values.
 */
#include "app/storage/statistics/SqliteDatabase.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tessiva::app {

bool SqliteError::isCorruption() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, int busyTimeoutMs) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. It holds the message, so that is
        // copied first, and it must be closed here because the destructor does not run after a
        // throwing constructor.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        // The low byte is the primary code, which isCorruption compares: an extended code such as
        // 266 becomes 10.
        throw SqliteError(rc & 0xff, fmt::format("cannot open {}: {}", path.string(), message));
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

void SqliteDatabase::fail(int code, std::string_view context) const {
    throw SqliteError(code & 0xff, fmt::format("{}: {} (code {})", context, sqlite3_errmsg(db_), code & 0xff));
}

void SqliteDatabase::execute(std::string_view sql) {
    char* error = nullptr;
    const std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc & 0xff, fmt::format("{}: {} (code {})", text, message, rc & 0xff));
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed along, so the view needs no terminating zero.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
    return SqliteStatement(*this, stmt);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before step runs.
    int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
}

bool SqliteStatement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->fail(rc, sqlite3_sql(stmt_));
}

int64_t SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqliteStatement::columnText(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // NULL reads as empty text; columnIsNull tells the two apart.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

bool SqliteStatement::columnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values, so they are cleared separately and read as NULL until
    // bound again.
    sqlite3_clear_bindings(stmt_);
}

}  // namespace tessiva::app
