// Any lines convert without a crash into valid JSON within the limits, on every version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "converter/ContentBlockerConverter.h"
#include "converter/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessiva::converter;
    if (size == 0) return 0;
    static const SafariVersion versions[] = {SafariVersion::Case::safari13, SafariVersion::Case::safari15,
                                             SafariVersion::Case::safari16_4, SafariVersion::Case::safari26};
    // The first byte picks the version, so 6 gives safari16_4, and the rest is the text; this is
    // why empty input returns early.
    const SafariVersion version = versions[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> lines;
    for (auto line : splitKeepingEmpty(text, '\n')) lines.emplace_back(line);

    const auto result = ContentBlockerConverter().convertArray(lines, version, true);
    // No exception is caught here, so a throw from the conversion ends the run just as an abort
    // does.
    if (!isValidUTF8(result.safariRulesJSON) || !nlohmann::json::accept(result.safariRulesJSON)) std::abort();
    // The limit depends on the version, so it is read from the one used for the conversion.
    if (result.safariRulesCount > version.rulesLimit()) std::abort();
    return 0;
}
