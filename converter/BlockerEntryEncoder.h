#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "converter/BlockerEntry.h"

namespace tessiva::converter {

// Writes entries as the compact content-blocker JSON array, member order fixed, in one
// pass that keeps the byte count, so a size budget costs no second pass.
class BlockerEntryEncoder {
public:
    struct Encoded {
        std::string json;
        std::int64_t count = 0;  // entries written
    };

    // Stops before the first entry that would take the text past `maxJsonSizeBytes`
    // (later, shorter entries are not written either). Without a budget every entry
    // is written.
    Encoded encode(const std::vector<BlockerEntry>& entries,
                   std::optional<std::int64_t> maxJsonSizeBytes = std::nullopt) const;

    // The text of one entry, appended to `out`.
    static void appendEntry(std::string& out, const BlockerEntry& entry);
};

}  // namespace tessiva::converter
