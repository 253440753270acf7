#pragma once

#include <optional>
#include <string_view>

namespace tessiva::engine {

// The parts of an absolute URL as they stand in the caller's text: nothing is decoded,
// lower-cased or otherwise normalised, so patterns run over the exact bytes.
struct UrlParts {
    std::string_view host;   // without brackets, userinfo or port; empty when none
    std::string_view path;   // up to "?" or "#"
    std::optional<std::string_view> query;  // after "?", up to "#"

    static UrlParts parse(std::string_view url);
};

}  // namespace tessiva::engine
