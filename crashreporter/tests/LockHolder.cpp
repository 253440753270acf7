// Test helper: claims the single instance <name> in <folder>, says "held" and keeps it
// until it is killed.
#include <unistd.h>

#include <cstdio>

#include "platform/urlhandler/SingleInstance.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto instance = tessiva::platform::SingleInstance::claim(argv[1], argv[2]);
    if (!instance) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
