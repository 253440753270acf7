// A converter-only program: the rules of one filter-list file in, the content-blocker
// JSON out, as a tool of ours that links the converter and nothing else would be.
//   tessiva_convert_list <filter list> <json out>
// Prints the counts on success; a file that cannot be read or written is an error
// (exit 1) and leaves no output behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "converter/ContentBlockerConverter.h"

namespace {

namespace fs = std::filesystem;

bool readLines(const fs::path& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) lines.push_back(std::move(line));
    return !in.bad();
}

// Through a file beside the target, renamed over it once whole.
bool writeWhole(const fs::path& path, const std::string& text) {
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) fs::remove(partial, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessiva::converter;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <filter list> <json out>\n", argv[0]);
        return 2;
    }
    std::vector<std::string> lines;
    if (!readLines(argv[1], lines)) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const ConversionResult result = ContentBlockerConverter().convertArray(lines, SafariVersion::autodetect(), true);
    if (!writeWhole(argv[2], result.safariRulesJSON)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::printf("%lld rules, %lld entries, %lld advanced, %lld errors\n",
                static_cast<long long>(result.sourceRulesCount), static_cast<long long>(result.safariRulesCount),
                static_cast<long long>(result.advancedRulesCount), static_cast<long long>(result.errorsCount));
    return 0;
}
