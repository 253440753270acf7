// A second process for the engine's cross-process tests.
//   engine_probe build  <folder> <rules file>
//   engine_probe hold   <folder>              takes the lock, prints "locked", holds it
//                                             until standard input closes
//   engine_probe lookup <folder> <page url> [top url] [repeat]
//                                             one JSON line per lookup ("null" when
//                                             there is no engine)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/FileLock.h"
#include "engine/Schema.h"
#include "engine/WebExtension.h"
#include "engine/ConverterRuleParser.h"

using namespace tessiva::engine;
namespace converter = tessiva::converter;
namespace fs = std::filesystem;

// The ordered type keeps keys in insertion order, so equal configurations print as identical lines
// that a test can compare as text.
static nlohmann::ordered_json toJson(const std::optional<WebExtension::Configuration>& config) {
    if (!config) return nullptr;
    // Starts as an explicit array so that a configuration without scriptlets prints [] and not
    // null.
    nlohmann::ordered_json scriptlets = nlohmann::ordered_json::array();
    for (const auto& s : config->scriptlets) scriptlets.push_back({{"name", s.name}, {"args", s.args}});
    return {{"css", config->css},
            {"extendedCss", config->extendedCss},
            {"js", config->js},
            {"scriptlets", scriptlets},
            {"engineTimestamp", config->engineTimestamp}};
}

int main(int argc, char** argv) {
    // Both the mode and the folder must be present before argv[1] and argv[2] are read. The exit
    // code is 2 for wrong usage, 1 for a failure and 0 for success.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s build|hold|lookup <folder> ...\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    fs::path folder = argv[2];
    auto parser = std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15);
    try {
        if (mode == "build" && argc == 4) {
            // Binary mode passes the rules on byte for byte, with no line ending translation.
            std::ifstream in(argv[3], std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            WebExtension container(folder, parser);
            container.buildFilterEngine(text);
            std::puts("built");
            return 0;
        }
        if (mode == "hold" && argc == 3) {
            auto lock = FileLock::open(folder / Schema::BASE_DIR / Schema::LOCK_FILE_NAME);
            if (!lock || !lock->lock()) return 1;
            std::puts("locked");
            // Output to a pipe is buffered, so without the flush a waiting parent process would
            // not see "locked" while the lock is held.
            std::fflush(stdout);
            std::string ignored;
            // Input lines are discarded; only the end of input or a read error ends the loop and
            // lets the lock go.
            while (std::getline(std::cin, ignored)) {
            }
            lock->unlock();
            return 0;
        }
        if (mode == "lookup" && argc >= 4) {
            std::optional<std::string_view> top;
            // An empty fourth argument means no top URL, which lets a caller give a repeat count
            // without one.
            if (argc >= 5 && argv[4][0] != '\0') top = argv[4];
            int repeat = argc >= 6 ? std::atoi(argv[5]) : 1;
            WebExtension container(folder, parser);
            // The same container serves each repeat, so later lookups run against an object
            // already used. A count of zero, which atoi also returns for text that is not a
            // number, prints nothing.
            for (int i = 0; i < repeat; ++i) {
                std::cout << toJson(container.lookup(argv[3], top)).dump() << '\n';
            }
            std::cout.flush();
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Reached by an unknown mode and by a known one with the wrong number of arguments.
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
