// tessiva: the main application (app/main/MainProgram.cpp).
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "app/main/MainProgram.h"
#include "shared/process/ProgramExit.h"

namespace {

// Runs before any shared library's initialiser: a library that starts a thread while it
// loads (WebKit's do) would leave SIGINT/SIGTERM to that thread, whose default action
// ends the program unlogged. The raw system call, since nothing else is set up yet
// (sanitizer interceptors included).
void blockStopSignalsBeforeLibraries(int, char**, char**) {
    const uint64_t mask = (uint64_t{1} << (SIGINT - 1)) | (uint64_t{1} << (SIGTERM - 1));
    ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
}

__attribute__((section(".preinit_array"), used)) void (*const blockStopSignalsFirst)(int, char**, char**) =
    &blockStopSignalsBeforeLibraries;

}  // namespace

int main(int argc, char** argv) { tessiva::exitKeepingStaticObjects(tessiva::app::runMainProgram(argc, argv)); }
