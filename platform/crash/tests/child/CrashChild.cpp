// Starts the crash client and crashes: crash_child <cache> <segv|abort|overflow> [component]
// (overflow: the stack of a worker-pool thread runs out)
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "platform/crash/CrashClient.h"
#include "platform/runtime/Runtime.h"

namespace {

// A write to a page without access: a real fault, not a null store the sanitizers report.
__attribute__((noinline)) void crashBySegv() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > 100'000'000) return 0;
    return recurse(depth + 1) + frame[0];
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
    if (std::strcmp(argv[2], "overflow") == 0) {
        asio::post(tessiva::runtime::threadPool(), [] { recurse(0); });
        std::promise<void>().get_future().wait();  // until the crash ends the process
    }
    crashBySegv();
    return 0;
}
