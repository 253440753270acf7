#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/ByteIO.h"
#include "engine/FlatTrie.h"
#include "engine/TrieNode.h"

namespace tessiva::engine {

// The flat, read-only form of a TrieNode tree, as stored in the index file.
class ByteArrayTrie {
public:
    // Flattens a tree; throws flat::TrieFormatError when a node holds more than 65535
    // values or would start beyond 4 GB.
    explicit ByteArrayTrie(const TrieNode& root);
    // Takes stored bytes; throws flat::TrieFormatError when they are not a whole trie.
    explicit ByteArrayTrie(bytes::Buffer stored);

    std::size_t count() const { return storage_.size(); }
    const bytes::Buffer& write() const { return storage_; }

    std::optional<std::vector<std::uint32_t>> find(std::string_view word) const;
    std::vector<std::uint32_t> collectPayload(std::string_view word) const;
    // Appends the values of every prefix of `word` to `out`.
    void collectPayload(std::string_view word, std::vector<std::uint32_t>& out) const;

    // Every value of every node, in node order.
    std::vector<std::uint32_t> allPayloads() const;

private:
    void appendPayload(std::uint32_t node, std::vector<std::uint32_t>& out) const;

    bytes::Buffer storage_;
};

}  // namespace tessiva::engine
