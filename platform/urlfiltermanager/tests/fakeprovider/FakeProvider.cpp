// A provider program for the tests: speaks the URL-filter provider conversation on its
// standard input and output and writes every line it receives to a journal file.
//   fake-provider <journal> <behaviour>
// behaviours: "normal" (answers everything; each fetch brings a new tag "tag-N"),
// "silent" (answers nothing), "exit" (ends with code 3 at once), "stubborn" (answers
// but ignores stop and the end of its input).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

void answer(const nlohmann::ordered_json& json) {
    std::cout << json.dump() << '\n' << std::flush;
}

void waitForever() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string behaviour = argv[2];
    std::ofstream journal(argv[1], std::ios::app);
    journal << "pid " << ::getpid() << std::endl;
    if (behaviour == "exit") return 3;
    int fetches = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        journal << line << std::endl;
        if (behaviour == "silent") continue;
        const auto call = nlohmann::json::parse(line, nullptr, false);
        if (!call.is_object() || !call.contains("id") || !call.contains("call")) {
            std::cerr << "fake provider: skipped a malformed line\n";
            continue;
        }
        nlohmann::ordered_json reply;
        reply["id"] = call["id"];
        const auto name = call["call"].get<std::string>();
        if (name == "fetchPrefilter") {
            nlohmann::ordered_json prefilter;
            prefilter["tag"] = "tag-" + std::to_string(++fetches);
            prefilter["bitCount"] = 1024;
            prefilter["hashCount"] = 3;
            prefilter["murmurSeed"] = 7;
            prefilter["dataFile"] = "/dev/null";
            reply["prefilter"] = prefilter;
        }
        answer(reply);
        if (name == "stop" && behaviour != "stubborn") return 0;
    }
    if (behaviour == "stubborn") waitForever();
    return 0;
}
