/*
 * Gathers lists of numbers under words in a tree with one level per byte. insert() creates the
 * path and appends at its end, find() reads the list at one exact path, and collectPayload() joins
 * the lists met along the way.
 */
#include "engine/TrieNode.h"

namespace tessiva::engine {

// Long words make deep chains; taking them apart with a work list keeps the stack flat.
TrieNode::~TrieNode() {
    std::vector<std::unique_ptr<TrieNode>> pending;
    for (auto& [key, child] : children) pending.push_back(std::move(child));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<TrieNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& [key, child] : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

// Values are appended, so inserting a word twice keeps both sets, duplicates included; an empty
// word adds to this node's own list.
void TrieNode::insert(std::string_view word, const std::vector<std::uint32_t>& values) {
    TrieNode* node = this;
    for (char ch : word) {
        auto& slot = node->children[static_cast<std::uint8_t>(ch)];
        if (!slot) slot = std::make_unique<TrieNode>();
        node = slot.get();
    }
    node->payload.insert(node->payload.end(), values.begin(), values.end());
}

std::optional<std::vector<std::uint32_t>> TrieNode::find(std::string_view word) const {
    const TrieNode* node = this;
    for (char ch : word) {
        auto it = node->children.find(static_cast<std::uint8_t>(ch));
        if (it == node->children.end()) return std::nullopt;
        node = it->second.get();
    }
    // A path that is only the beginning of a longer word gives an empty list, not nullopt: after
    // inserting "abc", "ab" is found with nothing in it.
    return node->payload;
}

// Joins the lists of every stored prefix of the word, shortest first, starting with this node's
// own. With "ad" and "ads" stored, "adsx" yields both lists and stops at "x".
std::vector<std::uint32_t> TrieNode::collectPayload(std::string_view word) const {
    std::vector<std::uint32_t> out = payload;
    const TrieNode* node = this;
    for (char ch : word) {
        auto it = node->children.find(static_cast<std::uint8_t>(ch));
        if (it == node->children.end()) break;
        node = it->second.get();
        out.insert(out.end(), node->payload.begin(), node->payload.end());
    }
    return out;
}

}  // namespace tessiva::engine
