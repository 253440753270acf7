#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter {

struct PublicSuffix {
    std::string suffix;
    bool icann = false;
    bool operator==(const PublicSuffix&) const = default;
};

// Public-suffix lookup used to expand «name.*» domains. The advanced-blocking engine
// provides the product's own lookup; until it is installed, an adapter over libpsl
// with the system's public-suffix data serves.
class PublicSuffixLookup {
public:
    virtual ~PublicSuffixLookup() = default;
    // The host's public suffix; for a host the data does not know, its last label
    // (icann false); nothing for an empty host or one that ends with a dot.
    virtual std::optional<PublicSuffix> parsePublicSuffix(std::string_view host) const = 0;
};

// The lookup every converter call uses; never null.
std::shared_ptr<const PublicSuffixLookup> publicSuffixLookup();
// Replaces the process-wide lookup (null puts the libpsl adapter back).
void setPublicSuffixLookup(std::shared_ptr<const PublicSuffixLookup> lookup);

}  // namespace tessiva::converter
