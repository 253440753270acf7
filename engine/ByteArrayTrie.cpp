#include "engine/ByteArrayTrie.h"

namespace tessiva::engine {

namespace {

struct Pending {
    const TrieNode* node;
    std::uint8_t key;
    std::uint64_t entryAt;  // where the parent's table entry for this node lies; 0 for the root
};

}  // namespace

ByteArrayTrie::ByteArrayTrie(const TrieNode& root) {
    // Depth-first pre-order with an explicit stack: children pushed largest key first
    // come off smallest first, and each fills its parent's reserved table entry.
    std::vector<Pending> stack{{&root, 0, 0}};
    bool isRoot = true;
    while (!stack.empty()) {
        Pending item = stack.back();
        stack.pop_back();
        std::uint64_t offset = storage_.size();
        if (offset > 0xFFFFFFFFull) throw flat::TrieFormatError("trie node beyond 4 GB");
        if (!isRoot) {
            storage_[item.entryAt] = item.key;
            bytes::setU32LE(storage_, item.entryAt + 1, static_cast<std::uint32_t>(offset));
        }
        isRoot = false;
        const TrieNode& node = *item.node;
        if (node.children.size() > 255) throw flat::TrieFormatError("more than 255 children");
        if (node.payload.size() > 0xFFFF) throw flat::TrieFormatError("more than 65535 values in one node");
        bytes::putU8(storage_, static_cast<std::uint8_t>(node.children.size()));
        std::uint64_t table = storage_.size();
        storage_.resize(storage_.size() + 5 * node.children.size(), 0);
        bytes::putU16LE(storage_, static_cast<std::uint16_t>(node.payload.size()));
        for (std::uint32_t v : node.payload) bytes::putU32LE(storage_, v);
        std::size_t i = node.children.size();
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
            --i;
            stack.push_back({it->second.get(), it->first, table + 5 * i});
        }
    }
}

ByteArrayTrie::ByteArrayTrie(bytes::Buffer stored) : storage_(std::move(stored)) {
    flat::validate(storage_, flat::kIndexNode);
}

void ByteArrayTrie::appendPayload(std::uint32_t node, std::vector<std::uint32_t>& out) const {
    const std::uint8_t* base = storage_.data();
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

std::vector<std::uint32_t> ByteArrayTrie::collectPayload(std::string_view word) const {
    std::vector<std::uint32_t> out;
    collectPayload(word, out);
    return out;
}

}  // namespace tessiva::engine
