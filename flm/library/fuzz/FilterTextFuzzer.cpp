// Arbitrary bytes as a downloaded list and as catalogue documents: no crash, no
// invalid UTF-8 in the rule lines, failures only as error records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flm/library/Catalogue.h"
#include "flm/library/Error.h"
#include "flm/library/FilterText.h"

using namespace tessiva::flm::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto resolver = [](const std::string&) { return std::vector<std::string>{"||included.example^"}; };
    const auto result = preprocess(text, {"env_safari", "cap_x"}, resolver);
    for (const auto& line : result.lines)
        if (!isValidUtf8(line) || line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    parseHeader(result.lines);
    countRules(result.lines);
    try {
        checkLooksLikeFilter(text);
    } catch (const FlmError&) {
    }
    try {
        parseCatalogue(std::string(text));
    } catch (const FlmError&) {
    }
    try {
        parseLocalisations(std::string(text));
    } catch (const FlmError&) {
    }
    return 0;
}
