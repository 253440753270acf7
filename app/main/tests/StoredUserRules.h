#pragma once

// The user rules as the filter database holds them, read and written past the program,
// as another version of it left them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace tessiva::app::mainprogram {

// The stored text of the user rules in the database file `database`; empty when unread.
inline std::string storedUserRulesText(const std::filesystem::path& database) {
    sqlite3* handle = nullptr;
    std::string text;
    if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            handle, "SELECT text FROM rules WHERE filter_id = -1",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &text, nullptr);
    }
    sqlite3_close(handle);
    return text;
}

// Appends `rule` to the stored user rules, as a version without today's per-rule checks
// stored it.
inline void appendStoredUserRule(const std::filesystem::path& database, const std::string& rule) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* append = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle,
                                 "UPDATE rules SET text = text || char(10) || ?1, rules_count = rules_count + 1 "
                                 "WHERE filter_id = -1",
                                 -1, &append, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(append, 1, rule.data(), static_cast<int>(rule.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(append), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(handle), 1);
    sqlite3_finalize(append);
    sqlite3_close(handle);
}

}  // namespace tessiva::app::mainprogram
