// Starts the crash client and crashes: crash_child <cache> <segv|abort> [component]
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crash/CrashClient.h"

namespace {

// A write to a page without access: a real fault, not a null store the sanitizers report.
__attribute__((noinline)) void crashBySegv() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    tessiva::crash::Options options;
    options.cacheDirectory = argv[1];
    options.tags = {{"update.channel", "release"}};
    options.extras = {{"exec_path", argv[0]}};
    if (argc > 3) {
        options.tags["component"] = argv[3];
        options.extras["component"] = argv[3];
    }
    tessiva::crash::CrashClient::start(options);
    if (std::strcmp(argv[2], "abort") == 0) std::abort();
    crashBySegv();
    return 0;
}
