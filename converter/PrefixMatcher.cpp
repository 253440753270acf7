/*
 * Finds which of a fixed set of prefixes a text starts with: the constructor lays their bytes into
 * a trie of index-linked nodes, and matchPrefix walks it from the root until a prefix ends or no
 * child fits.
 */
#include "converter/PrefixMatcher.h"

namespace tessiva::converter {

namespace {
constexpr std::size_t kNone = 0;  // the root is never anyone's child
}

PrefixMatcher::PrefixMatcher(const std::vector<std::string>& prefixes) : nodes_(1) {
    for (const std::string& prefix : prefixes) {
        std::size_t node = 0;
        for (char c : prefix) {
            const auto byte = static_cast<unsigned char>(c);
            std::size_t next = child(node, byte);
            if (next == kNone) {
                // This may move every node, so links are indexes and nodes_[node] is looked up
                // afresh afterwards.
                nodes_.emplace_back();
                next = nodes_.size() - 1;
                nodes_[node].children.emplace_back(byte, next);
            }
            node = next;
        }
        nodes_[node].isEnd = true;
        nodes_[node].prefix = prefix;
    }
}

std::size_t PrefixMatcher::child(std::size_t node, unsigned char byte) const {
    for (const auto& [b, index] : nodes_[node].children)
        if (b == byte) return index;
    return kNone;
}

PrefixMatcher::Match PrefixMatcher::matchPrefix(std::string_view text) const {
    std::size_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        node = child(node, static_cast<unsigned char>(text[i]));
        if (node == kNone) return {};
        // The root itself is not tested, so an empty prefix never matches.
        if (nodes_[node].isEnd) return {i, std::string_view(*nodes_[node].prefix)};
    }
    return {};
}

}  // namespace tessiva::converter
