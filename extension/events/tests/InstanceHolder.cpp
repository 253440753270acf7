// Holds the single-instance claim of a program, like a running main program, until it
// is killed:  tessiva_instance_holder <runtime folder> <name>
// Writes "ready" once it holds the claim.
#include <unistd.h>

#include <cstdio>

#include "platform/urlhandler/SingleInstance.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto claim = tessiva::platform::SingleInstance::claim(argv[1], argv[2]);
    if (!claim) return 1;
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
}
