#pragma once

#include <string>

namespace tessiva::flm::library::testing {

// SQL that takes a database of this build's layout back to `version`, as an older build
// left it: each later migration undone, newest first.
inline std::string backToLayout(int version) {
    static const char* const undo[] = {
        "",  // nothing before the first layout
        "DROP INDEX filter_group_index; DROP TABLE localisation;",
        "ALTER TABLE filter DROP COLUMN public_addresses_only;",
        "ALTER TABLE filter DROP COLUMN own_local_address;",
        ("ALTER TABLE filter DROP COLUMN own_local_addresses; ALTER TABLE filter DROP COLUMN include_problem; "
         "ALTER TABLE filter DROP COLUMN includes_kept; DROP TABLE included_file;"),
    };
    std::string sql;
    for (int step = static_cast<int>(std::size(undo)) - 1; step >= version; --step) sql += undo[step];
    return sql + "PRAGMA user_version=" + std::to_string(version) + ";";
}

}  // namespace tessiva::flm::library::testing
