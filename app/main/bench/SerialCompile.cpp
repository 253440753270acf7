// The baseline of the Safari update benchmark, in a process of its own so that the
// benchmark (the main program's part) never loads WebKit: compiles the given rule files
// one after another in this process, as the main program once did, and prints
// "seconds <n>", or "failed <identifier>: <message>" (exit 1).
//   tessiva_app_main_bench_serial_compile <store> <identifier> <rule file> [<identifier> <rule file> ...]
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/contentfilter/ContentFilterCompiler.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::cerr << "usage: " << argv[0] << " <store> <identifier> <rule file> [<identifier> <rule file> ...]\n";
        return 2;
    }
    const tessiva::platform::ContentFilterCompiler webkit(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; i += 2) {
        std::ifstream in(argv[i + 1], std::ios::binary);
        const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto result = webkit.compile(argv[i], json); !result.ok) {
            std::cout << "failed " << argv[i] << ": " << result.error << std::endl;
            return 1;
        }
    }
    std::cout << "seconds " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << std::endl;
    return 0;
}
