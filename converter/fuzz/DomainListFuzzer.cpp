// The domain-list scanner on arbitrary bytes, with either separator and any version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/NetworkRule.h"
#include "converter/SyntaxError.h"

using namespace tessiva::converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char separator = (data[0] & 1) ? '|' : ',';
    const SafariVersion version = (data[0] & 2) ? SafariVersion::Case::safari26 : SafariVersion::Case::safari15;
    std::string_view domains(reinterpret_cast<const char*>(data + 1), size - 1);
    NetworkRule rule("||ads.example^", version);
    try {
        rule.setDomains(domains, separator, version);
        // A success stores at least one domain, none of them empty.
        if (rule.permittedDomains.empty() && rule.restrictedDomains.empty()) __builtin_trap();
        for (const auto& list : {rule.permittedDomains, rule.restrictedDomains})
            for (const auto& domain : list)
                if (domain.size() < 2) __builtin_trap();
    } catch (const SyntaxError&) {
    }
    return 0;
}
