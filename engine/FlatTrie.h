#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ByteIO.h"

// Layout shared by the two flat tries: nodes in depth-first pre-order, each with a
// header, a child table of (key byte, 32-bit offset) entries sorted by key, and for the
// index trie a payload. Files written by another process are checked once when loaded,
// so lookups can then walk them without bounds tests.
namespace tessiva::engine::flat {

class TrieFormatError : public std::runtime_error {
public:
    explicit TrieFormatError(const std::string& what) : std::runtime_error(what) {}
};

struct NodeShape {
    // Offset of the child count inside a node, and of the child table.
    std::size_t countAt;
    std::size_t tableAt;
    bool hasPayload;
};

inline constexpr NodeShape kIndexNode{0, 1, true};
inline constexpr NodeShape kSuffixNode{2, 3, false};

// Lays a tree out in depth-first pre-order with an explicit stack (a deep word cannot
// overflow the call stack): `header` writes what precedes a node's child count,
// `trailer` what follows its child table. Children pushed largest key first come off
// smallest first, and each fills its parent's reserved table entry.
template <class Node, class Header, class Trailer>
void flatten(const Node& root, bytes::Buffer& storage, const char* tooLarge, Header header, Trailer trailer) {
    struct Pending {
        const Node* node;
        std::uint8_t key;
        std::uint64_t entryAt;  // the parent's table entry for this node; unused for the root
    };
    std::vector<Pending> stack{{&root, 0, 0}};
    bool isRoot = true;
    while (!stack.empty()) {
        Pending item = stack.back();
        stack.pop_back();
        const std::uint64_t offset = storage.size();
        if (offset > 0xFFFFFFFFull) throw TrieFormatError(tooLarge);
        if (!isRoot) {
            storage[item.entryAt] = item.key;
            bytes::setU32LE(storage, item.entryAt + 1, static_cast<std::uint32_t>(offset));
        }
        isRoot = false;
        const Node& node = *item.node;
        if (node.children.size() > 255) throw TrieFormatError("more than 255 children");
        header(node);
        bytes::putU8(storage, static_cast<std::uint8_t>(node.children.size()));
        const std::uint64_t table = storage.size();
        storage.resize(storage.size() + 5 * node.children.size(), 0);
        trailer(node);
        std::size_t i = node.children.size();
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
            --i;
            stack.push_back({it->second.get(), it->first, table + 5 * i});
        }
    }
}

// Refuses a buffer whose nodes do not tile it exactly, whose keys are not strictly
// ascending, or whose child offsets do not point at a node that starts after its parent.
void validate(const bytes::Buffer& storage, NodeShape shape);

// The child of the node at `node` under `key`, by bisection over the sorted table.
inline std::optional<std::uint32_t> child(const std::uint8_t* base, std::uint32_t node, NodeShape shape,
                                          std::uint8_t key) {
    int count = base[node + shape.countAt];
    const std::uint8_t* table = base + node + shape.tableAt;
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        std::uint8_t k = table[5 * mid];
        if (k == key) return bytes::getU32LE(table + 5 * mid + 1);
        if (k < key) {
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return std::nullopt;
}

}  // namespace tessiva::engine::flat
