#pragma once

#include <stop_token>
#include <vector>

#include "converter/BlockerEntry.h"
#include "converter/BlockerEntryFactory.h"
#include "converter/RuleFactory.h"

namespace tessiva::converter {

// The entries of one conversion in ten buckets. An "ignore-previous-rules" entry only
// cancels entries written before it, so the order in which the buckets are written
// (entries(), not the declaration order) decides which exceptions cancel what.
struct CompilationResult {
    std::vector<BlockerEntry> cssBlockingWide;
    std::vector<BlockerEntry> cssBlockingGenericDomainSensitive;
    std::vector<BlockerEntry> cssBlockingDomainSensitive;
    std::vector<BlockerEntry> cssBlockingGenericHideExceptions;
    std::vector<BlockerEntry> cssElemhideExceptions;
    std::vector<BlockerEntry> urlBlocking;
    std::vector<BlockerEntry> otherExceptions;
    std::vector<BlockerEntry> important;
    std::vector<BlockerEntry> importantExceptions;
    std::vector<BlockerEntry> documentExceptions;

    // The buckets in writing order: wide element hiding first, document exceptions last.
    std::vector<const std::vector<BlockerEntry>*> bucketsInEmissionOrder() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Every entry in writing order.
    std::vector<BlockerEntry> entries() const&;
    std::vector<BlockerEntry> entries() &&;

    bool operator==(const CompilationResult&) const = default;
};

// Sorts the entries of the rules into the buckets, merges element hiding (up to 250
// selectors per entry, site-wide and per domain) and applies $specifichide exceptions.
class Compiler {
public:
    explicit Compiler(BlockerEntryFactory& factory) : factory_(factory) {}
    virtual ~Compiler() = default;

    // Reads `progress` after all rules are converted and after merging; a stop request
    // gives an empty result.
    virtual CompilationResult compile(const std::vector<RulePtr>& rules, std::stop_token progress = {});

    // The most selectors one merged element-hiding entry holds.
    static constexpr std::size_t kMaxSelectorsPerEntry = 250;

private:
    BlockerEntryFactory& factory_;
};

}  // namespace tessiva::converter
