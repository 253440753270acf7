#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/SuffixTrie.h"

namespace tessiva::engine {

struct PublicSuffix {
    std::string suffix;
    bool icann = false;
    bool operator==(const PublicSuffix&) const = default;
};

// The three suffix tries of a public suffix list: ordinary, exception and wildcard
// rules, each stored as "." + the rule, valued 0 for the ICANN section and 1 for the
// private one. Hosts are matched byte for byte, so callers pass them as the rules are
// stored (lower case, no trailing dot).
class PublicSuffixRules {
public:
    PublicSuffixRules(ByteArraySuffixTrie common, ByteArraySuffixTrie negated, ByteArraySuffixTrie asterisk);

    std::optional<PublicSuffix> parsePublicSuffix(std::string_view host) const;
    std::optional<std::string> effectiveTLDPlusOne(std::string_view host) const;

private:
    ByteArraySuffixTrie common_;
    ByteArraySuffixTrie negated_;
    ByteArraySuffixTrie asterisk_;
};

struct CompiledSuffixTries {
    std::unique_ptr<SuffixTrie> common = std::make_unique<SuffixTrie>();
    std::unique_ptr<SuffixTrie> negated = std::make_unique<SuffixTrie>();
    std::unique_ptr<SuffixTrie> asterisk = std::make_unique<SuffixTrie>();
};

// Compiles the text of a public suffix list. Internationalised rules are stored both as
// written and in their Punycode form.
CompiledSuffixTries compilePublicSuffixList(std::string_view listText);
PublicSuffixRules makePublicSuffixRules(std::string_view listText);

// The product's list, from the resource bundle "ostrel_PublicSuffixList.bundle" loaded
// once per process. A missing or damaged resource stops the process: it is a packaging
// fault.
namespace PublicSuffixList {

inline constexpr const char* kBundleName = "ostrel_PublicSuffixList.bundle";

std::optional<PublicSuffix> parsePublicSuffix(std::string_view host);
std::optional<std::string> effectiveTLDPlusOne(std::string_view host);
const PublicSuffixRules& shared();

}  // namespace PublicSuffixList

}  // namespace tessiva::engine
