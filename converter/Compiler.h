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
    std::vector<std::vector<BlockerEntry>*> bucketsInEmissionOrder();
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Every entry in writing order.
    std::vector<BlockerEntry> entries() const&;
    std::vector<BlockerEntry> entries() &&;
    // Drops entries until at most `limit` are left and returns how many went. Blocking
    // and hiding entries go first, from the end of the writing order; exceptions stay,
    // since a lost exception leaves its blocking rules in force on the sites it was
    // written for. Only when the exceptions alone exceed the limit are they cut too,
    // from the end.
    std::size_t cutTo(std::size_t limit);

    bool operator==(const CompilationResult&) const = default;
};

// Sorts the entries of the rules into the buckets, merges element hiding (up to 250
// selectors per entry, site-wide and per domain) and applies $specifichide exceptions.
class Compiler {
public:
    explicit Compiler(BlockerEntryFactory& factory) : factory_(factory) {}
    virtual ~Compiler() = default;

    // Reads `progress` after all rules are converted and after merging; a stop request
    // gives an empty result. Each rule is let go once converted.
    virtual CompilationResult compile(std::vector<RulePtr> rules, std::stop_token progress = {});

    // The most selectors one merged element-hiding entry holds.
    static constexpr std::size_t kMaxSelectorsPerEntry = 250;

private:
    BlockerEntryFactory& factory_;
};

}  // namespace tessiva::converter
