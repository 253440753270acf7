/*
 * Holds the folder and file names that building and loading an engine must agree on, plus the
 * number that tells whether a stored build can be opened.
 */
#pragma once

#include <cstdint>

namespace tessiva::engine {

// The engine folder, its files and the version of their format.
struct Schema {
    // A stored build with another number is not opened but rebuilt from rules.txt.
    static constexpr std::int32_t VERSION = 1;
    static constexpr const char* BASE_DIR = ".webext";
    static constexpr const char* RULES_FILE_NAME = "rules.txt";
    static constexpr const char* FILTER_RULE_STORAGE_FILE_NAME = "rules.bin";
    static constexpr const char* FILTER_ENGINE_INDEX_FILE_NAME = "engine.bin";
    static constexpr const char* ENGINE_META_FILE_NAME = "meta.bin";
    static constexpr const char* DIGESTS_FILE_NAME = "digests";
    static constexpr const char* MIGRATION_MARKER_FILE_NAME = "migration";
    static constexpr const char* LOCK_FILE_NAME = "lock";
};

}  // namespace tessiva::engine
