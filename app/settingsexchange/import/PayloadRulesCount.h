#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessiva::app {

// What a filter entry of a settings archive says about its size: its "payload"'s
// "filterId" and how many elements its "payload"'s "rules" hold. Read in one streaming
// pass that builds nothing, so an entry too large to import is known before it is parsed.
struct PayloadRulesCount {
    std::optional<int64_t> filterId;
    std::size_t rules = 0;
};

// Nothing when the text is not well-formed JSON (the full parse reports why).
std::optional<PayloadRulesCount> countPayloadRules(std::string_view json);

}  // namespace tessiva::app
