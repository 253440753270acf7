// Rule records and suffix tries from damaged bytes: refused with an error, never read
// out of bounds; a record that decodes codes back to the same rule.
#include <cstdint>
#include <cstdlib>

#include "engine/FilterRule.h"
#include "engine/FlatTrie.h"
#include "engine/SuffixTrie.h"

using namespace tessiva::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        FilterRule rule = FilterRule::fromData(data, size);
        if (FilterRule::fromData(rule.toData()) != rule) std::abort();
    } catch (const FilterRuleCodingError&) {
    }
    try {
        ByteArraySuffixTrie trie(bytes::Buffer(data, data + size));
        trie.findLongestSuffix("a.b.example.co.uk");
        trie.findLongestSuffix("");
    } catch (const flat::TrieFormatError&) {
    }
    return 0;
}
