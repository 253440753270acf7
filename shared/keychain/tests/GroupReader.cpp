// Reads one group item the way another program of the product does and prints it.
// Usage: keychain_group_reader <private store> <group container> <service> <group> <key>
#include <cstdio>

#include "shared/keychain/KeyChain.h"
#include "shared/keychain/KeychainLocations.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    tessiva::setKeychainLocations({argv[1], argv[2], std::nullopt});
    const auto value = tessiva::KeyChain::shared().load(argv[5], std::string(argv[3]), std::string(argv[4]));
    if (!value) return 1;
    std::fwrite(value->data(), 1, value->size(), stdout);
    return 0;
}
