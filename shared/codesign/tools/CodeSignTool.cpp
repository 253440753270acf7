// Build-time signer: tessiva-codesign <private key PEM> <team id> <executable>...
// Writes "<executable>.sig" beside each executable.
#include <cstdio>

#include "shared/codesign/CodeSignature.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <private key PEM> <team id> <executable>...\n", argv[0]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string error = tessiva::signExecutable(argv[i], argv[2], argv[1]);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], error.c_str());
            return 1;
        }
    }
    return 0;
}
