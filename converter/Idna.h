#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter {

// IDNA host encoding (UTS #46, non-transitional, Punycode labels): the ASCII form of a
// host name, or nothing when it cannot be encoded.
std::optional<std::string> idnaToAscii(std::string_view host);

}  // namespace tessiva::converter
