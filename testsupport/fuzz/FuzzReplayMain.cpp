// A libFuzzer-compatible main for the test build: replays a target's corpus, then a
// bounded number of inputs mutated from it with a fixed seed, so every run sees the
// same bytes. A failing input is written beside the build for a rerun.
//
//   <target> [--runs N] [--seed S] [--max-len L] [CORPUS_DIR_OR_FILE...]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// The code under test, in libFuzzer's entry point form; the fuzz target linked with this main
// defines it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// With these defaults no mutated input is run: only the empty input and the corpus are.
struct Options {
    unsigned long runs = 0;
    unsigned long seed = 1;
    std::size_t maxLen = 4096;
    std::vector<std::filesystem::path> inputs;
};

bool parseNumber(const char* text, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    // The three checks refuse, in order, a number too large for unsigned long, text with no digits
    // at all, and trailing characters as in "12x".
    return errno == 0 && end != text && *end == '\0';
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long value = 0;
        // Reads the argument after the option and moves `i` onto it, so the loop does not take the
        // value for an option or a corpus path. The target keeps its old value when the number is
        // missing or unreadable.
        auto number = [&](unsigned long& target) {
            if (i + 1 >= argc || !parseNumber(argv[++i], value)) return false;
            target = value;
            return true;
        };
        if (arg == "--runs") {
            if (!number(options.runs)) return false;
        } else if (arg == "--seed") {
            if (!number(options.seed)) return false;
        } else if (arg == "--max-len") {
            unsigned long len = 0;
            // A limit of 0 would cut every mutated input down to nothing.
            if (!number(len) || len == 0) return false;
            options.maxLen = len;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            options.inputs.emplace_back(arg);
        }
    }
    return true;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files in name order, so the replay is the same on every machine.
std::vector<std::filesystem::path> corpusFiles(const std::vector<std::filesystem::path>& inputs) {
    std::vector<std::filesystem::path> files;
    for (const auto& input : inputs) {
        if (std::filesystem::is_directory(input)) {
            // A folder gives only the regular files directly in it. They are sorted per folder,
            // since directory_iterator promises no order; the inputs themselves keep their order
            // on the command line.
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(input))
                if (entry.is_regular_file()) found.push_back(entry.path());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(input)) {
            files.push_back(input);
        } else {
            std::cerr << "fuzz replay: no corpus at " << input << '\n';
            // A missing corpus ends the run with the status of a usage error, rather than letting
            // it pass with less input than asked for.
            std::exit(2);
        }
    }
    return files;
}

// The few mutations that reach most parsers: flip, insert, erase, splice, and bytes
// that parsers treat specially.
Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& random, std::size_t maxLen) {
    // Gives 0 to bound - 1, and 0 for a bound of 0, which would otherwise divide by zero.
    auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : std::size_t(random() % bound); };
    Bytes data = corpus.empty() ? Bytes{} : corpus[pick(corpus.size())];
    static const std::uint8_t special[] = {0, 0xff, 0x7f, 0x80, '\n', '\\', '"', '{', '[', '#', '$', '|', '@', ','};
    // One to four mutations are applied on top of each other to the same data.
    const std::size_t steps = 1 + pick(4);
    for (std::size_t s = 0; s < steps; ++s) {
        switch (pick(6)) {
        case 0:
            if (!data.empty()) data[pick(data.size())] ^= std::uint8_t(1u << pick(8));
            break;
        case 1:
            // The position may equal the size, which appends; this is also how an empty input can
            // grow.
            data.insert(data.begin() + std::ptrdiff_t(pick(data.size() + 1)), std::uint8_t(random()));
            break;
        case 2:
            if (!data.empty()) {
                // Erases one to eight bytes, stopped at the end: with 10 bytes, `at` 7 and a pick
                // of 5, the end is min(10, 13) = 10 and three bytes go.
                const std::size_t at = pick(data.size());
                data.erase(data.begin() + std::ptrdiff_t(at),
                           data.begin() + std::ptrdiff_t(std::min(data.size(), at + 1 + pick(8))));
            }
            break;
        case 3:
            if (!corpus.empty()) {
                const Bytes& other = corpus[pick(corpus.size())];
                // Takes any slice of a corpus input, possibly an empty one: for 10 bytes and
                // `from` 4, `len` is 0 to 6. `data` is a copy of its own, so the slice stays valid
                // even when the same input is picked twice.
                const std::size_t from = pick(other.size() + 1);
                const std::size_t len = pick(other.size() - from + 1);
                data.insert(data.begin() + std::ptrdiff_t(pick(data.size() + 1)), other.begin() + std::ptrdiff_t(from),
                            other.begin() + std::ptrdiff_t(from + len));
            }
            break;
        case 4:
            if (!data.empty()) data[pick(data.size())] = special[pick(sizeof special)];
            break;
        default:
            for (std::size_t n = 1 + pick(16); n > 0; --n) data.push_back(std::uint8_t(random()));
            break;
        }
    }
    // Steps may grow the data past the limit, so it is cut once at the end. Corpus inputs replayed
    // as they are do not pass through here and keep their full length.
    if (data.size() > maxLen) data.resize(maxLen);
    return data;
}

// Shared between run() and the failure hooks: the input now being tested, or null between inputs,
// when there is nothing to save. The pointer itself is volatile because a signal handler reads it.
const std::uint8_t* volatile currentData = nullptr;
volatile std::size_t currentSize = 0;

// The sanitizers report the fault; this keeps the input that caused it, with calls that
// are safe in a signal handler.
void saveCurrent() {
    const std::uint8_t* data = currentData;
    if (!data) return;
    const int fd = ::open("fuzz-replay-failure.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    // write may take only part of the data, so it goes on from where the last call stopped and
    // gives up on an error.
    while (done < currentSize) {
        const ssize_t n = ::write(fd, data + done, currentSize - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    static const char note[] = "fuzz replay: the failing input is in fuzz-replay-failure.bin\n";
    (void)!::write(2, note, sizeof note - 1);
}

// Saves the input, then restores the default action and raises the signal again, so the process
// still ends by that signal and its caller sees a failure.
extern "C" void onFatalSignal(int signal) {
    saveCurrent();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const Bytes& input) {
    // A copy of exactly the input's size, so reads past its end are caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    // The size is set before the pointer, so a hook that finds a pointer also finds the size that
    // belongs to it.
    currentSize = input.size();
    currentData = copy.get();
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    // Cleared before `copy` is freed, so a later fault does not save freed memory.
    currentData = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << "usage: " << argv[0] << " [--runs N] [--seed S] [--max-len L] [CORPUS...]\n";
        return 2;
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer calls this as it ends the process, which covers faults that raise none of
    // the signals below.
    __sanitizer_set_death_callback(saveCurrent);
#endif
    for (int signal : {SIGABRT, SIGILL, SIGFPE}) std::signal(signal, onFatalSignal);
    std::vector<Bytes> corpus;
    for (const auto& file : corpusFiles(options.inputs)) corpus.push_back(readFile(file));

    // The empty input is tested even without a corpus.
    run(Bytes{});
    for (const auto& input : corpus) run(input);
    // One generator serves all runs, and each mutation starts from the corpus, not from an earlier
    // mutant. Repeating a run's inputs therefore takes the same seed, corpus and length limit.
    std::mt19937_64 random(options.seed);
    for (unsigned long i = 0; i < options.runs; ++i) run(mutate(corpus, random, options.maxLen));
    std::cout << "fuzz replay: " << corpus.size() << " corpus inputs and " << options.runs
              << " mutated inputs (seed " << options.seed << ") passed\n";
    return 0;
}
