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

    // The same array written entry by entry, so that a caller can free what it has
    // written while it goes on.
    class Writer {
    public:
        Writer(std::optional<std::int64_t> maxJsonSizeBytes, std::size_t expectedEntries);
        // False, writing nothing, once an entry did not fit.
        bool append(const BlockerEntry& entry);
        std::int64_t count() const { return result_.count; }
        Encoded finish() &&;

    private:
        std::optional<std::int64_t> max_;
        std::int64_t size_ = 2;
        bool full_ = false;
        Encoded result_;
    };

    // The text of one entry, appended to `out`.
    static void appendEntry(std::string& out, const BlockerEntry& entry);
};

}  // namespace tessiva::converter
