#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessiva::converter {

// A byte trie over a fixed set of prefixes: which of them does a text start with?
// Built once, then only read (safe to share between threads).
class PrefixMatcher {
public:
    struct Match {
        std::optional<std::size_t> idx;        // offset of the last byte of the matched prefix
        std::optional<std::string_view> prefix;  // the matched prefix (owned by the matcher)
    };

    explicit PrefixMatcher(const std::vector<std::string>& prefixes);

    // The first prefix met along the text's bytes wins (the shorter of two nested ones).
    Match matchPrefix(std::string_view text) const;

private:
    struct Node {
        std::vector<std::pair<unsigned char, std::size_t>> children;
        bool isEnd = false;
        std::optional<std::string> prefix;
    };
    std::size_t child(std::size_t node, unsigned char byte) const;

    std::vector<Node> nodes_;  // nodes_[0] is the root
};

}  // namespace tessiva::converter
