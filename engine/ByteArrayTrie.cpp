/*
 * Stores a trie as one byte buffer and walks it by offset. Each node is a child count byte, five
 * bytes per child, a 16-bit value count and the 32-bit values. Bytes from outside are validated on
 * construction, and the lookups rely on that instead of checking bounds themselves.
 */
#include "engine/ByteArrayTrie.h"

namespace tessiva::engine {

ByteArrayTrie::ByteArrayTrie(const TrieNode& root) {
    flat::flatten(
        root, storage_, "trie node beyond 4 GB", [](const TrieNode&) {},
        [this](const TrieNode& node) {
            // The count is stored in 16 bits, so a larger one would be cut short and misplace all
            // that follows.
            if (node.payload.size() > 0xFFFF) throw flat::TrieFormatError("more than 65535 values in one node");
            bytes::putU16LE(storage_, static_cast<std::uint16_t>(node.payload.size()));
            for (std::uint32_t v : node.payload) bytes::putU32LE(storage_, v);
        });
}

ByteArrayTrie::ByteArrayTrie(bytes::Buffer stored) : storage_(std::move(stored)) {
    flat::validate(storage_, flat::kIndexNode);
}

void ByteArrayTrie::appendPayload(std::uint32_t node, std::vector<std::uint32_t>& out) const {
    const std::uint8_t* base = storage_.data();
    // With the node at 0 and two children, the count is at 1 + 5 * 2 = 11 and the values start at
    // 13.
    std::uint32_t at = node + 1 + 5 * base[node];
    std::uint16_t n = bytes::getU16LE(base + at);
    for (std::uint16_t j = 0; j < n; ++j) out.push_back(bytes::getU32LE(base + at + 2 + 4 * j));
}

std::optional<std::vector<std::uint32_t>> ByteArrayTrie::find(std::string_view word) const {
    std::uint32_t node = 0;
    for (char ch : word) {
        auto next = flat::child(storage_.data(), node, flat::kIndexNode, static_cast<std::uint8_t>(ch));
        if (!next) return std::nullopt;
        node = *next;
    }
    // A word that ends on an inner node is still found, possibly with an empty list.
    std::vector<std::uint32_t> out;
    appendPayload(node, out);
    return out;
}

void ByteArrayTrie::collectPayload(std::string_view word, std::vector<std::uint32_t>& out) const {
    std::uint32_t node = 0;
    appendPayload(node, out);
    for (char ch : word) {
        auto next = flat::child(storage_.data(), node, flat::kIndexNode, static_cast<std::uint8_t>(ch));
        if (!next) return;
        node = *next;
        appendPayload(node, out);
    }
}

std::vector<std::uint32_t> ByteArrayTrie::allPayloads() const {
    // Validated nodes tile the storage, so a linear walk meets each node once.
    std::vector<std::uint32_t> out;
    const std::uint8_t* base = storage_.data();
    std::uint64_t node = 0;
    while (node < storage_.size()) {
        // Offsets are 64-bit here so that stepping past the last node cannot wrap round.
        const std::uint64_t at = node + 1 + 5ull * base[node];
        const std::uint16_t n = bytes::getU16LE(base + at);
        appendPayload(static_cast<std::uint32_t>(node), out);
        node = at + 2 + 4ull * n;
    }
    return out;
}

std::vector<std::uint32_t> ByteArrayTrie::collectPayload(std::string_view word) const {
    std::vector<std::uint32_t> out;
    collectPayload(word, out);
    return out;
}

}  // namespace tessiva::engine
