/*
 * Creates a uniquely named private folder by trying random suffixes until mkdir accepts one. The
 * name is assembled and checked as UTF-8 before the file system is touched. Error texts show the
 * XXXXX template, not the candidate that was tried.
 */
#include <errno.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "shared/errors/Error.h"
#include "shared/posix/PosixFile.h"
#include "shared/strings/Utf8.h"

namespace tessiva {
namespace {

constexpr std::string_view kPlaceholder = "XXXXX";
constexpr std::string_view kSuffixAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 62^5 names: a folder full enough to exhaust this many tries is a real failure.
constexpr int kAttempts = 1000;

std::string randomSuffix() {
    unsigned char bytes[kPlaceholder.size()];
    // A short count is treated as a failure too, so no uninitialised byte reaches the suffix.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        throw std::runtime_error("getrandom failed");
    }
    std::string suffix;
    // The remainder picks the character: byte 65 gives 65 % 62 = 3, which is 'D'.
    for (unsigned char b : bytes) suffix.push_back(kSuffixAlphabet[b % kSuffixAlphabet.size()]);
    return suffix;
}

}  // namespace

std::string makeTempFolder(std::string_view name, std::string_view folder, std::string_view function) {
    std::string base(folder);
    // The empty test must come first, as back() needs a character; an empty folder becomes "/".
    if (base.empty() || base.back() != '/') base.push_back('/');
    base.append(name).push_back('.');
    const std::string templatePath = base + std::string(kPlaceholder);
    if (!isValidUtf8(templatePath)) {
        throw SomeError(fmt::format("{}: Failed to validate temporary folder name '{}'", function, templatePath));
    }
    // Starting with EEXIST lets the loop begin; afterwards just a name already taken leads to
    // another try.
    int error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
        const std::string candidate = base + randomSuffix();
        // mkdir checks and creates in one step, so two processes cannot both get the same name.
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
        error = errno;
    }
    throw WrappedError::POSIX(error,
                              fmt::format("{}: Failed to create temporary folder '{}'", function, templatePath));
}

}  // namespace tessiva
