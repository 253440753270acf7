/*
 * Loads the three suffix tries from the resource bundle on first use and answers public-suffix
 * queries from them for the rest of the process. shared() locates the bundle folder, reads one
 * .bin file per trie and moves all three into a single PublicSuffixRules, to which both query
 * functions forward. A bundle that is not found or a trie that cannot be loaded prints a message
 * and aborts, so callers get no error to handle.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/FileBytes.h"
#include "engine/PublicSuffixList.h"
#include "platform/paths/DataPaths.h"

namespace tessiva::engine::PublicSuffixList {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void packagingFault(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// A link that cannot be read gives an empty path, which locateBundle() takes as having no second
// candidate.
fs::path executableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The bundle's resource folder first, then the running program's own folder.
fs::path locateBundle() {
    std::vector<fs::path> candidates{platform::resourceDirectory() / kBundleName};
    fs::path exeDir = executableDir();
    if (!exeDir.empty()) candidates.push_back(exeDir / kBundleName);
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) return c;
    }
    packagingFault("unable to find bundle named ostrel_PublicSuffixList");
}

// A read error and bytes the trie constructor rejects end the same way, with the given failure
// text printed.
ByteArraySuffixTrie loadTrie(const fs::path& bundle, const char* name, const char* failure) {
    try {
        return ByteArraySuffixTrie(readWholeFile(bundle / (std::string(name) + ".bin")));
    } catch (const std::exception&) {
        packagingFault(failure);
    }
}

}  // namespace

const PublicSuffixRules& shared() {
    // Initialised once even when several threads arrive together; the others wait until the tries
    // are loaded.
    static const PublicSuffixRules rules = [] {
        fs::path bundle = locateBundle();
        auto common = loadTrie(bundle, "common", "Could not load common PSL trie");
        auto negated = loadTrie(bundle, "negated", "Could not load negated PSL trie");
        auto asterisk = loadTrie(bundle, "asterisk", "Could not load asterisk PSL trie");
        return PublicSuffixRules(std::move(common), std::move(negated), std::move(asterisk));
    }();
    return rules;
}

std::optional<PublicSuffix> parsePublicSuffix(std::string_view host) { return shared().parsePublicSuffix(host); }

std::optional<std::string> effectiveTLDPlusOne(std::string_view host) { return shared().effectiveTLDPlusOne(host); }

}  // namespace tessiva::engine::PublicSuffixList
