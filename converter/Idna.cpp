/*
 * Turns a host name into its ASCII form with libidn2, copying the library's buffer before freeing
 * it.
 */
#include "converter/Idna.h"

#include <idn2.h>

#include <cstdlib>

namespace tessiva::converter {

std::optional<std::string> idnaToAscii(std::string_view host) {
    // The library reads a C string, which would end at an embedded NUL.
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string input(host);
    char* output = nullptr;
    const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || output == nullptr) {
        idn2_free(output);
        return std::nullopt;
    }
    std::string result(output);
    idn2_free(output);
    return result;
}

}  // namespace tessiva::converter
