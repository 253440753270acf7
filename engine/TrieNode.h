#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tessiva::engine {

// The pointer-based trie the index is gathered in before it is flattened. Words are
// matched byte by byte, as given.
class TrieNode {
public:
    TrieNode() = default;
    ~TrieNode();
    TrieNode(const TrieNode&) = delete;
    TrieNode& operator=(const TrieNode&) = delete;

    std::map<std::uint8_t, std::unique_ptr<TrieNode>> children;
    std::vector<std::uint32_t> payload;

    void insert(std::string_view word, const std::vector<std::uint32_t>& values);
    std::optional<std::vector<std::uint32_t>> find(std::string_view word) const;
    std::vector<std::uint32_t> collectPayload(std::string_view word) const;
};

}  // namespace tessiva::engine
