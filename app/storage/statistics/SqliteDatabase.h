#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tessiva::app {

// An SQLite failure with the engine's primary result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // The file is damaged or is not a database at all.
    bool isCorruption() const;

private:
    int code_;
};

class SqliteStatement;

// One connection; not shared between threads without the owner's lock.
class SqliteDatabase {
public:
    // Opens (creating) the file; waits up to `busyTimeoutMs` for another process's lock.
    SqliteDatabase(const std::filesystem::path& path, int busyTimeoutMs);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void execute(std::string_view sql);
    SqliteStatement prepare(std::string_view sql);
    [[noreturn]] void fail(int code, std::string_view context) const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    SqliteStatement(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, int64_t value);
    SqliteStatement& bind(int index, std::string_view value);
    // True while a row is available.
    bool step();
    int64_t columnInt64(int column) const;
    std::string columnText(int column) const;
    bool columnIsNull(int column) const;
    void reset();

private:
    SqliteDatabase* db_;
    sqlite3_stmt* stmt_;
};

// Runs the body in one write transaction (taken at once, so the read inside it and the
// write agree with every other process); rolls back on any exception.
template <class Body>
void inWriteTransaction(SqliteDatabase& db, Body&& body) {
    db.execute("BEGIN IMMEDIATE");
    try {
        body();
        db.execute("COMMIT");
    } catch (...) {
        try {
            db.execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

}  // namespace tessiva::app
