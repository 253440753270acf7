#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::webui {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four, at most two "=" at the
// end, and zero bits where the padding begins. Anything else gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

// The decoded length of well-formed text, without decoding it.
size_t base64DecodedLength(std::string_view text);

}  // namespace tessiva::webui
