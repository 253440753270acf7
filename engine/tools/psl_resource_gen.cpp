// Compiles a public suffix list into the three flat suffix tries of the resource bundle:
//   psl_resource_gen <public_suffix_list.dat> <bundle folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/PublicSuffixList.h"

namespace fs = std::filesystem;
using namespace tessiva::engine;

// Writes to a sibling such as common.bin.tmp and then renames it, so a reader of the final path
// does not meet a half-written file. Being in the same folder keeps the rename within one file
// system.
static bool writeAtomically(const fs::path& path, const bytes::Buffer& data) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Also covers a file that could not be opened, since writing to a failed stream leaves it
        // failed. The enclosing block closes the stream before the rename.
        if (!out) return false;
    }
    // With an error code, a failed rename becomes a false result instead of an exception.
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <public_suffix_list.dat> <bundle folder>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        auto tries = compilePublicSuffixList(text);
        fs::create_directories(argv[2]);
        // These are borrowed pointers, so tries must outlive the loop.
        const std::pair<const char*, const SuffixTrie*> outputs[] = {
            {"common", tries.common.get()}, {"negated", tries.negated.get()}, {"asterisk", tries.asterisk.get()}};
        for (const auto& [name, trie] : outputs) {
            ByteArraySuffixTrie flatTrie(*trie);
            if (!writeAtomically(fs::path(argv[2]) / (std::string(name) + ".bin"), flatTrie.write())) {
                std::fprintf(stderr, "cannot write %s.bin\n", name);
                // Stops at the first failure; files already replaced stay in the folder.
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
