/*
 * Fills 16 bytes from a generator seeded anew on each call, fixes the version and variant bits,
 * and prints the bytes with hyphens.
 */
#include "shared/strings/Uuid.h"

#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace tessiva {

std::string newUuidString() {
    std::random_device device;
    std::mt19937_64 engine((static_cast<std::uint64_t>(device()) << 32) ^ device());
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(engine());
    // These two lines make the third group start with 4 and the fourth with 8, 9, A or B.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

}  // namespace tessiva
