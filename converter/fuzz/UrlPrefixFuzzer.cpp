// URL-prefix and host extraction, the options split and IDNA re-encoding of patterns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/NetworkRuleParser.h"
#include "converter/SyntaxError.h"

using namespace tessiva::converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view pattern(reinterpret_cast<const char*>(data), size);
    const auto extracted = NetworkRuleParser::extractDomain(pattern);
    if (!extracted.domain.empty()) {
        // The host is a view into the pattern, at least five bytes long.
        if (extracted.domain.data() < pattern.data() ||
            extracted.domain.data() + extracted.domain.size() > pattern.data() + pattern.size() ||
            extracted.domain.size() < 5)
            __builtin_trap();
    } else if (extracted.patternMatchesPath) {
        __builtin_trap();
    }
    try {
        const auto parts = NetworkRuleParser::parseRuleText(pattern);
        if (parts.options && parts.options->empty()) __builtin_trap();
    } catch (const SyntaxError&) {
        if (!pattern.empty()) __builtin_trap();
    }
    (void)NetworkRuleParser::encodeDomainIfRequired(std::string(pattern));
    return 0;
}
