// tessiva-filter-compiler: compiles one blocker's rule file into the content-filter store
// under the blocker's identifier, in a process of its own, and tells the host what
// happened on standard output:
//   webkit <version>        the WebKit that compiled it
//   source <sha256>         the digest of the rule-file bytes it compiled
//   file <name>             what the compile put into the store
//   peak-memory-kb <n>      its own peak resident memory
//   emptied <message>       WebKit dropped every entry: the placeholder was compiled instead
//   left-out <n>\t<message>\t<entry>
//                           WebKit refused entry n (from 0) of the rule file, shown cut
//                           short: it was left out and the other entries compiled
//   compiled                last line of a success (exit 0)
//   refused <message>       WebKit's refusal or why nothing was compiled (exit 1)
// Its host starts it bound to die with the host (a worker whose host is gone stops: the
// next host compiles into the same staging folder).
// `tessiva-filter-compiler --webkit-version` prints the WebKit version only.
// `tessiva-filter-compiler --loads <store folder> <identifier>...` asks WebKit's own
// lookup for each identifier and prints "loads <identifier>" or "does-not-load <identifier>".
// `tessiva-filter-compiler --probe-selectors <scratch folder> <selector>...` tells which
// element-hiding selectors WebKit keeps: "webkit <version>", then "kept <selector>" or
// "dropped <selector>" for each, in order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/contentfilter/ContentFilterCompiler.h"
#include "shared/codesign/CodeSignature.h"

namespace {

struct RuleFile {
    std::string bytes;
    std::string digest;
};

// The bytes and their digest come from one descriptor, so they belong to the same file
// even when a newer one takes its name meanwhile.
std::optional<RuleFile> readRuleFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<RuleFile> out;
    if (auto digest = tessiva::sha256HexOfDescriptor(fd); digest && ::lseek(fd, 0, SEEK_SET) == 0) {
        RuleFile file{{}, std::move(*digest)};
        char buffer[1 << 16];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) file.bytes.append(buffer, static_cast<size_t>(n));
        }
        if (n == 0) out = std::move(file);
    }
    ::close(fd);
    return out;
}

// The high-water mark of this program's own memory (getrusage would also count what
// the parent had when it spawned this process).
std::string peakMemoryKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::to_string(std::strtoll(line.c_str() + 6, nullptr, 10));
    }
    return "0";
}

// WebKit's refusal of a rule list with no entry left: each one was dropped as one it
// cannot parse, or the list held none.
constexpr std::string_view kNothingLeft = "Empty extension.";

int probeSelectors(int argc, char** argv) {
    using tessiva::platform::ContentFilterCompiler;
    const ContentFilterCompiler compiler(argv[2]);
    std::cout << "webkit " << ContentFilterCompiler::webKitVersion() << std::endl;
    for (int i = 3; i < argc; ++i) {
        const std::string selector = argv[i];
        if (selector.find('\n') != std::string::npos) return 2;
        // Each answer leaves at once: if WebKit fails on a selector, the host keeps the
        // answers before it and knows which one it failed on.
        std::cout << (compiler.keepsHidingSelector(selector) ? "kept " : "dropped ") << selector << std::endl;
    }
    compiler.remove(ContentFilterCompiler::kProbeIdentifier);
    return 0;
}

// Refusals that say nothing of one entry: the file is not a list of entries, or the disk
// or WebKit failed. Every other refusal names something one entry holds.
bool refusesAnEntry(const std::string& error) {
    return error != "Failed to parse the JSON String." &&
           error != "Invalid input, the top level structure is not an array." &&
           error != "Unspecified error during compile." && error != kNothingLeft;
}

std::string entriesText(const nlohmann::ordered_json& entries, const std::vector<std::size_t>& indices) {
    std::string text = "[";
    for (const auto i : indices) {
        if (text.size() > 1) text += ',';
        text += entries[i].dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    }
    return text + "]";
}

struct LeftOut {
    std::size_t index;
    std::string error;
};

// Halves a refused list until each refused entry stands alone: about twice the work of
// one compile for one bad entry, and only ever after a refusal.
void findRefused(const tessiva::platform::ContentFilterCompiler& scratch, const nlohmann::ordered_json& entries,
                 const std::vector<std::size_t>& indices, const std::string& error, std::vector<LeftOut>& refused) {
    if (indices.size() == 1) {
        refused.push_back({indices.front(), error});
        return;
    }
    const auto middle = indices.begin() + static_cast<std::ptrdiff_t>(indices.size() / 2);
    for (const auto& half : {std::vector<std::size_t>(indices.begin(), middle), std::vector<std::size_t>(middle, indices.end())}) {
        const auto result = scratch.compile(tessiva::platform::ContentFilterCompiler::kProbeIdentifier, entriesText(entries, half));
        if (!result.ok && refusesAnEntry(result.error)) findRefused(scratch, entries, half, result.error, refused);
    }
}

std::string oneLine(std::string text, std::size_t limit) {
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
}

// Standard error sent to /dev/null while it lives.
class QuietStandardError {
public:
    QuietStandardError() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

struct LeftOutSearch {
    nlohmann::ordered_json entries;
    std::vector<LeftOut> leftOut;
};

// WebKit refused the rule file over something entries hold: one entry must not cost the
// blocker the others. Finds the refused entries and compiles the rest in their place,
// `result` becoming that compile's. Nothing is left out when nothing is left to compile
// and there is no placeholder to serve instead: WebKit's refusal stands.
LeftOutSearch compileWithoutRefused(const tessiva::platform::ContentFilterCompiler& compiler, const std::string& identifier,
                                    const std::string& bytes, bool placeholder,
                                    tessiva::platform::ContentFilterCompiler::Result& result) {
    LeftOutSearch search;
    search.entries = nlohmann::ordered_json::parse(bytes, nullptr, false);
    if (!search.entries.is_array() || search.entries.empty()) return search;
    // Beside the store, one folder per blocker: workers of other blockers search at once.
    const auto& store = compiler.storeDirectory();
    const auto scratchFolder = store.parent_path() / (store.filename().string() + ".probe") / identifier;
    std::vector<std::size_t> all(search.entries.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    {
        // WebKit told its reason on standard error once; the search would repeat it at
        // every step, with the whole pattern (a mebibyte of it, at times).
        const QuietStandardError quiet;
        findRefused(tessiva::platform::ContentFilterCompiler(scratchFolder / "store"), search.entries, all,
                    result.error, search.leftOut);
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder, ignored);
    if (search.leftOut.empty()) return search;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0, next = 0; i < all.size(); ++i) {
        if (next < search.leftOut.size() && search.leftOut[next].index == i) ++next;
        else kept.push_back(i);
    }
    if (kept.empty() && !placeholder) {
        search.leftOut.clear();
        return search;
    }
    result = compiler.compile(identifier, entriesText(search.entries, kept));
    return search;
}

int refuse(std::string message) {
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::cout << "refused " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using tessiva::platform::ContentFilterCompiler;
    if (argc == 2 && std::string(argv[1]) == "--webkit-version") {
        std::cout << ContentFilterCompiler::webKitVersion() << std::endl;
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--probe-selectors") return probeSelectors(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--loads") {
        const ContentFilterCompiler store(argv[2]);
        for (int i = 3; i < argc; ++i) std::cout << (store.contains(argv[i]) ? "loads " : "does-not-load ") << argv[i] << "\n";
        std::cout << std::flush;
        return 0;
    }
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: tessiva-filter-compiler <store folder> <identifier> <rule file> [<placeholder file>]\n"
                     "       tessiva-filter-compiler --webkit-version\n"
                     "       tessiva-filter-compiler --loads <store folder> <identifier>...\n"
                     "       tessiva-filter-compiler --probe-selectors <scratch folder> <selector>...\n";
        return 2;
    }
    auto file = readRuleFile(argv[3]);
    if (!file) return refuse(std::string("Cannot read the rule file ") + argv[3] + ": " + std::strerror(errno));
    const ContentFilterCompiler compiler(argv[1]);
    auto result = compiler.compile(argv[2], file->bytes);
    LeftOutSearch search;
    if (!result.ok && refusesAnEntry(result.error)) search = compileWithoutRefused(compiler, argv[2], file->bytes, argc == 5, result);
    std::string emptied;
    if (!result.ok && result.error == kNothingLeft && argc == 5) {
        // A blocker left with no entry serves the placeholder: its rule file is still
        // what it was compiled from, and the update goes on.
        auto placeholder = readRuleFile(argv[4]);
        if (!placeholder) return refuse(result.error);
        emptied = result.error;
        result = compiler.compile(argv[2], placeholder->bytes);
    }
    if (!result.ok) return refuse(result.error);
    std::cout << "webkit " << ContentFilterCompiler::webKitVersion() << "\nsource " << file->digest << "\n";
    if (!emptied.empty()) std::cout << "emptied " << emptied << "\n";
    for (const auto& entry : search.leftOut) {
        std::cout << "left-out " << entry.index << "\t" << oneLine(entry.error, 200) << "\t"
                  << oneLine(search.entries[entry.index].dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace), 300) << "\n";
    }
    for (const auto& name : result.files) std::cout << "file " << name << "\n";
    std::cout << "peak-memory-kb " << peakMemoryKilobytes() << "\n";
    std::cout << "compiled" << std::endl;
    return 0;
}
