#pragma once

#include <string>
#include <string_view>

#include "app/urlfilter/levels/URLFilterProtectionLevel.h"

namespace tessiva::app {

// The member of the token's JSON that carries the user's credential.
inline constexpr const char* kPIRTokenCredentialMember = "credential";

// The PIR server's authentication token: standard Base64 of the compact JSON object
// {"db": <level name>, "credential": <credential>}; empty when the credential cannot
// be coded (it is not UTF-8). The token is a secret: it is never logged.
std::string makePIRAuthenticationToken(URLFilterProtectionLevel level, std::string_view credential);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

}  // namespace tessiva::app
