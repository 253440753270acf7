/*
 * Checks a serialized trie in two passes, so that lookups can follow its offsets without tests.
 * The first steps from node to node and marks where each starts; the second holds every child
 * table against those marks.
 */
#include "engine/FlatTrie.h"

#include <vector>

namespace tessiva::engine::flat {

void validate(const bytes::Buffer& storage, NodeShape shape) {
    const std::uint64_t size = storage.size();
    const std::uint8_t* base = storage.data();
    if (size == 0) throw TrieFormatError("empty trie");
    if (size > 0xFFFFFFFFull) throw TrieFormatError("trie larger than 4 GB");

    std::vector<bool> isNode(size, false);
    std::vector<std::uint32_t> starts;
    std::uint64_t p = 0;
    while (p < size) {
        if (p + shape.tableAt > size) throw TrieFormatError("node header cut short");
        std::uint64_t n = base[p + shape.countAt];
        // An index node with 2 children and 3 payload values takes 1 + 10 + 2 + 12 = 25 bytes.
        std::uint64_t end = p + shape.tableAt + 5 * n;
        if (shape.hasPayload) {
            if (end + 2 > size) throw TrieFormatError("payload count cut short");
            std::uint64_t values = bytes::getU16LE(base + end);
            end += 2 + 4 * values;
        }
        if (end > size) throw TrieFormatError("node runs past the end");
        isNode[p] = true;
        starts.push_back(static_cast<std::uint32_t>(p));
        p = end;
    }

    for (std::uint32_t node : starts) {
        int n = base[node + shape.countAt];
        const std::uint8_t* table = base + node + shape.tableAt;
        std::uint64_t headerEnd = node + shape.tableAt + 5ull * n;
        for (int i = 0; i < n; ++i) {
            // The bisection in child needs sorted keys without duplicates.
            if (i > 0 && table[5 * i] <= table[5 * (i - 1)]) throw TrieFormatError("child keys not ascending");
            std::uint64_t target = bytes::getU32LE(table + 5 * i + 1);
            // Offsets must lead forward past the parent's own table, which rules out cycles: each
            // descent ends.
            if (target < headerEnd || target >= size || !isNode[target])
                throw TrieFormatError("child offset does not point at a later node");
        }
    }
}

}  // namespace tessiva::engine::flat
