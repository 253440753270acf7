#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/ByteIO.h"

namespace tessiva::engine {

using SuffixMatch = std::pair<std::string, std::uint8_t>;

// Builder trie of suffixes, keyed from the last byte towards the first; it exists to
// produce the public-suffix resource files.
class SuffixTrie {
public:
    SuffixTrie() = default;
    ~SuffixTrie();
    SuffixTrie(const SuffixTrie&) = delete;
    SuffixTrie& operator=(const SuffixTrie&) = delete;

    std::map<std::uint8_t, std::unique_ptr<SuffixTrie>> children;
    bool isEndOfSuffix = false;
    std::uint8_t value = 0;

    void insert(std::string_view suffix, std::uint8_t value);
    std::optional<SuffixMatch> findLongestSuffix(std::string_view s) const;
};

// The flat suffix trie: a 3-byte header (end flag, value, child count) and a child table
// per node.
class ByteArraySuffixTrie {
public:
    explicit ByteArraySuffixTrie(const SuffixTrie& root);
    // Throws flat::TrieFormatError when the bytes are not a whole trie.
    explicit ByteArraySuffixTrie(bytes::Buffer stored);

    std::size_t count() const { return storage_.size(); }
    const bytes::Buffer& write() const { return storage_; }
    std::optional<SuffixMatch> findLongestSuffix(std::string_view s) const;

private:
    bytes::Buffer storage_;
};

}  // namespace tessiva::engine
