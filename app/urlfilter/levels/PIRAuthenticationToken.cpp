/*
 * Writes the level name and credential into a JSON object that keeps insertion order, then codes
 * its text with OpenSSL's block encoder.
 */
#include "app/urlfilter/levels/PIRAuthenticationToken.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace tessiva::app {

std::string base64Encode(std::string_view bytes) {
    // Four characters per started group of three bytes, plus the terminating NUL that
    // EVP_EncodeBlock writes. Five bytes need 8 + 1 = 9; the call returns 8 and the resize drops
    // the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string makePIRAuthenticationToken(URLFilterProtectionLevel level, std::string_view credential) {
    nlohmann::ordered_json payload;
    payload["db"] = std::string(name(level));
    payload[kPIRTokenCredentialMember] = std::string(credential);
    std::string json;
    try {
        // Throws when the credential is not valid UTF-8.
        json = payload.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return base64Encode(json);
}

}  // namespace tessiva::app
