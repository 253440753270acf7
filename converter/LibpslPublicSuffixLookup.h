#pragma once

#include <string>

#include "converter/PublicSuffixList.h"

struct psl_ctx_st;

namespace tessiva::converter {

// Public suffixes from the system's list (Debian's publicsuffix package) via libpsl.
class LibpslPublicSuffixLookup final : public PublicSuffixLookup {
public:
    static constexpr const char* kDefaultDataPath = "/usr/share/publicsuffix/public_suffix_list.dafsa";

    explicit LibpslPublicSuffixLookup(const std::string& dataPath = kDefaultDataPath);
    ~LibpslPublicSuffixLookup() override;
    LibpslPublicSuffixLookup(const LibpslPublicSuffixLookup&) = delete;
    LibpslPublicSuffixLookup& operator=(const LibpslPublicSuffixLookup&) = delete;

    // False when no list could be loaded: every host then answers its last label.
    bool isLoaded() const { return ctx_ != nullptr; }

    std::optional<PublicSuffix> parsePublicSuffix(std::string_view host) const override;

private:
    psl_ctx_st* ctx_ = nullptr;
};

}  // namespace tessiva::converter
