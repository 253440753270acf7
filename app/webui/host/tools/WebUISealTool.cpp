// tessiva-webui-seal <private key PEM> <team> <WebUI folder> <seal file>
// Seals the web UI folder for the team; the seal is written atomically.
#include <cstdio>

#include "app/webui/host/integrity/WebUIManifest.h"
#include "shared/codesign/CodeSignature.h"
#include "shared/files/PrivateFiles.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <private key PEM> <team> <WebUI folder> <seal file>\n", argv[0]);
        return 2;
    }
    auto key = tessiva::readEd25519PrivateKey(argv[1]);
    if (!key) {
        std::fprintf(stderr, "webui-seal: %s is not an Ed25519 private key\n", argv[1]);
        return 1;
    }
    auto outcome = tessiva::webui::sealFolder(argv[3], argv[2], key.get());
    if (!outcome.manifest) {
        std::fprintf(stderr, "webui-seal: %s\n", outcome.error.c_str());
        return 1;
    }
    if (auto ec = tessiva::files::writeFileAtomically(argv[4], outcome.manifest->serialize(), 0644)) {
        std::fprintf(stderr, "webui-seal: cannot write %s: %s\n", argv[4], ec.message().c_str());
        return 1;
    }
    return 0;
}
