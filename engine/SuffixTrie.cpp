/*
 * Stores suffixes as tries read from the last byte backwards, so the longest stored suffix of a
 * text is found in one walk from its end. SuffixTrie is the linked form that insert() fills;
 * ByteArraySuffixTrie flattens it into one buffer, or takes such a buffer ready-made, and gives
 * the same answers by following offsets.
 */
#include "engine/SuffixTrie.h"

#include <vector>

#include "engine/FlatTrie.h"

namespace tessiva::engine {

// Children are moved to a work list before their node is freed, so destruction does not recurse
// once per byte of a long suffix.
SuffixTrie::~SuffixTrie() {
    std::vector<std::unique_ptr<SuffixTrie>> pending;
    for (auto& [key, child] : children) pending.push_back(std::move(child));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<SuffixTrie> node = std::move(pending.back());
        pending.pop_back();
        for (auto& [key, child] : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

// Inserting a suffix again overwrites its value; an empty suffix marks this node itself.
void SuffixTrie::insert(std::string_view suffix, std::uint8_t v) {
    SuffixTrie* node = this;
    for (auto it = suffix.rbegin(); it != suffix.rend(); ++it) {
        auto& slot = node->children[static_cast<std::uint8_t>(*it)];
        if (!slot) slot = std::make_unique<SuffixTrie>();
        node = slot.get();
    }
    node->isEndOfSuffix = true;
    node->value = v;
}

std::optional<SuffixMatch> SuffixTrie::findLongestSuffix(std::string_view s) const {
    if (s.empty()) {
        if (isEndOfSuffix) return SuffixMatch{std::string(), value};
        return std::nullopt;
    }
    const SuffixTrie* node = this;
    std::size_t walked = 0;
    std::optional<std::size_t> best;
    std::uint8_t bestValue = 0;
    // The walk goes on past a match in case a longer one follows. With ".uk" and ".co.uk" stored,
    // "a.co.uk" matches at 3 bytes, then at 6, and stops at "a", so 6 wins.
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        auto child = node->children.find(static_cast<std::uint8_t>(*it));
        if (child == node->children.end()) break;
        node = child->second.get();
        ++walked;
        if (node->isEndOfSuffix) {
            best = walked;
            bestValue = node->value;
        }
    }
    if (!best) return std::nullopt;
    return SuffixMatch{std::string(s.substr(s.size() - *best)), bestValue};
}

ByteArraySuffixTrie::ByteArraySuffixTrie(const SuffixTrie& root) {
    flat::flatten(
        root, storage_, "suffix trie node beyond 4 GB",
        [this](const SuffixTrie& node) {
            // The end flag comes first and the value second, the order in which
            // findLongestSuffix() reads base[node] and base[node + 1].
            bytes::putU8(storage_, node.isEndOfSuffix ? 1 : 0);
            bytes::putU8(storage_, node.value);
        },
        [](const SuffixTrie&) {});
}

ByteArraySuffixTrie::ByteArraySuffixTrie(bytes::Buffer stored) : storage_(std::move(stored)) {
    // Lookups read the buffer without bounds checks of their own, so foreign bytes must pass here
    // first.
    flat::validate(storage_, flat::kSuffixNode);
}

std::optional<SuffixMatch> ByteArraySuffixTrie::findLongestSuffix(std::string_view s) const {
    const std::uint8_t* base = storage_.data();
    if (s.empty()) {
        if (base[0] == 1) return SuffixMatch{std::string(), base[1]};
        return std::nullopt;
    }
    std::uint32_t node = 0;
    std::size_t walked = 0;
    std::optional<std::size_t> best;
    std::uint8_t bestValue = 0;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        auto next = flat::child(base, node, flat::kSuffixNode, static_cast<std::uint8_t>(*it));
        if (!next) break;
        node = *next;
        ++walked;
        if (base[node] == 1) {
            best = walked;
            bestValue = base[node + 1];
        }
    }
    if (!best) return std::nullopt;
    return SuffixMatch{std::string(s.substr(s.size() - *best)), bestValue};
}

}  // namespace tessiva::engine
