/*
 * Wraps one SQLite connection, its prepared statements and its transactions in objects that
 * release what they hold when they go out of scope. Failures of exec, prepare, bind and step go to
 * Database::fail, which picks the error kind from the result code. Statement and Transaction keep
 * a reference to their Database, so it has to outlive them. Work done inside a Transaction is
 * rolled back unless commit() succeeded.
 */
#include "flm/library/Database.h"

#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "flm/library/Error.h"
#include "flm/library/FilterText.h"

namespace tessiva::flm::library {

Database::Database(const std::string& path, Options options) : path_(path) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite usually hands back a handle even when opening fails. It holds the message, so the
        // text is copied before closing, and it has to be closed here because the destructor
        // doesn't run for a constructor that throws.
        sqlite3_close(db_);
        db_ = nullptr;
        throw errors::cannotOpenDatabase("Cannot open database " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(options.busyTimeout.count()));
    try {
        // Reading the schema first tells a foreign file apart before anything is written.
        exec("SELECT count(*) FROM sqlite_master");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

void Database::fail(int rc, std::string_view context) const {
    // Saved first, since the SQLite and string calls below may change errno.
    const int callErrno = errno;
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE, 778, gives 778 &
    // 0xff = 10, which is SQLITE_IOERR.
    const int primary = rc & 0xff;
    const int systemErrno = db_ ? sqlite3_system_errno(db_) : 0;
    std::string message = std::string(context) + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + " (SQLite code " + std::to_string(rc) + ")";
    switch (primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw errors::databaseBusy(message);
        case SQLITE_FULL:
            throw errors::diskFull(message);
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            throw errors::notADatabase(message);
        case SQLITE_CANTOPEN:
            throw errors::cannotOpenDatabase(message);
        case SQLITE_PERM:
        case SQLITE_READONLY:
            throw errors::pathDenied(path_, message);
        case SQLITE_IOERR:
            // A write cut short by a full disk or a file-size limit comes back as an I/O error.
            for (int e : {systemErrno, callErrno})
                if (e == ENOSPC || e == EFBIG || e == EDQUOT) throw errors::diskFull(message);
            throw errors::other(message);
        default:
            throw errors::other(message);
    }
}

void Database::exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (err) sqlite3_free(err);
    if (rc != SQLITE_OK) fail(rc, "SQL");
}

int Database::userVersion() {
    Statement st(*this, "PRAGMA user_version");
    return st.step() ? st.int32(0) : 0;
}

void Database::setUserVersion(int version) { exec("PRAGMA user_version=" + std::to_string(version)); }

int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Database& db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) db.fail(rc, "Prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) db_.fail(rc, "Bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be gone before
    // step().
    const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) db_.fail(rc, "Bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) db_.fail(rc, "Bind");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const int err = errno;  // the cause of an I/O error, which the reset may overwrite
    sqlite3_reset(stmt_);
    errno = err;
    db_.fail(rc, "Step");
}

void Statement::run() {
    while (step()) {
    }
}

// sqlite3_reset keeps bound values, so they are cleared separately; a parameter left unbound in
// the next round is then NULL.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its length: sqlite3_column_text may convert the value to UTF-8,
    // and sqlite3_column_bytes then counts that form. NULL gives an empty string; isNull tells the
    // two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    return withValidUtf8(std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))));
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// IMMEDIATE takes the write lock at once, so a competing writer shows up here as a busy error and
// not halfway through the work.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // Calls SQLite directly and ignores the result because exec() could throw, which a destructor
    // must not do.
    if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set after COMMIT has succeeded; if it throws, done_ stays false and the destructor rolls
    // back.
    done_ = true;
}

}  // namespace tessiva::flm::library
