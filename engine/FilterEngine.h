#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ByteArrayTrie.h"
#include "engine/FilterRule.h"
#include "engine/FilterRuleStorage.h"
#include "engine/PublicSuffixList.h"

namespace tessiva::engine {

class FilterEngineError : public std::runtime_error {
public:
    explicit FilterEngineError(const std::string& message) : std::runtime_error(message) {}
};

struct Request {
    std::string url;
    bool subdocument = false;
    bool thirdParty = false;
};

using RuleRef = std::shared_ptr<const FilterRule>;

// Answers which stored advanced rules apply to a request. Only the index is held in
// memory: a domain trie (permitted domains), a shortcuts trie (one substring every
// matching URL contains) and the tail of rules with neither; rules are read from the
// storage by position when a query names them, and cached.
class FilterEngine {
public:
    // Builds the index from every rule of the storage. Throws FilterEngineError when a
    // trie or the tail would not fit the index format.
    static std::shared_ptr<FilterEngine> build(std::shared_ptr<FilterRuleStorage> storage,
                                               const PublicSuffixRules& psl = PublicSuffixList::shared());
    // Reads "engine.bin"; throws std::system_error when it cannot be read and
    // FilterEngineError with the reason when it is damaged.
    static std::shared_ptr<FilterEngine> load(std::shared_ptr<FilterRuleStorage> storage,
                                              const std::filesystem::path& indexFile,
                                              const PublicSuffixRules& psl = PublicSuffixList::shared());
    static std::shared_ptr<FilterEngine> fromIndexData(std::shared_ptr<FilterRuleStorage> storage,
                                                       const bytes::Buffer& data,
                                                       const PublicSuffixRules& psl = PublicSuffixList::shared());
    // The same over the record starts of the storage, read beforehand by recordsOf().
    static std::shared_ptr<FilterEngine> fromIndexData(std::shared_ptr<FilterRuleStorage> storage,
                                                       const bytes::Buffer& data,
                                                       const std::vector<std::uint32_t>& records,
                                                       const PublicSuffixRules& psl = PublicSuffixList::shared());
    // Where the storage's records start, in one read of the whole file that `observe`
    // sees as well; throws FilterEngineError when the file is damaged.
    static std::vector<std::uint32_t> recordsOf(const FilterRuleStorage& storage,
                                                const FilterRuleStorage::BytesObserver& observe = {});

    // The content of "engine.bin".
    bytes::Buffer indexData() const;

    // Safe to call from several threads.
    std::vector<RuleRef> findAll(const Request& request) const;

    const FilterRuleStorage& storage() const { return *storage_; }
    std::size_t tailCount() const { return tailIndices_.size(); }

private:
    FilterEngine(std::shared_ptr<FilterRuleStorage> storage, ByteArrayTrie domains, ByteArrayTrie shortcuts,
                 std::vector<std::uint32_t> tail, const PublicSuffixRules& psl);

    RuleRef ruleAt(std::uint32_t position) const;

    std::shared_ptr<FilterRuleStorage> storage_;
    ByteArrayTrie domainTrie_;
    ByteArrayTrie shortcutsTrie_;
    std::vector<std::uint32_t> tailIndices_;
    const PublicSuffixRules& psl_;
    mutable std::mutex rulesCacheLock_;
    mutable std::unordered_map<std::uint32_t, RuleRef> rulesCache_;
};

}  // namespace tessiva::engine
