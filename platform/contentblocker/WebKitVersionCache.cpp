/*
 * Remembers a version string for as long as two files on disk stay the same. What store writes
 * begins with the identity of both files, and lookup computes that identity afresh and accepts the
 * record only if it starts with exactly that text. A file that cannot be examined, or a record of
 * another shape, counts as nothing known.
 */
#include "platform/contentblocker/WebKitVersionCache.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "platform/paths/AtomicFile.h"

namespace tessiva::platform {
namespace {

std::optional<std::string> fileIdentity(const std::filesystem::path& path) {
    struct stat st {};
    // Symbolic links are followed, so pointing a link at another file changes the identity as
    // well.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace

WebKitVersionCache::WebKitVersionCache(std::filesystem::path file, std::filesystem::path program,
                                       std::filesystem::path library)
    : file_(std::move(file)), program_(std::move(program)), library_(std::move(library)) {}

std::filesystem::path WebKitVersionCache::defaultLibrary() { return TESSIVA_WEBKIT_LIBRARY; }

std::optional<std::string> WebKitVersionCache::identity() const {
    auto program = fileIdentity(program_);
    auto library = fileIdentity(library_);
    if (!program || !library) return std::nullopt;
    return "program " + *program + "\nlibrary " + *library + "\n";
}

std::optional<std::string> WebKitVersionCache::lookup() const {
    const auto now = identity();
    if (!now) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string recorded = text.str();
    if (recorded.rfind(*now, 0) != 0) return std::nullopt;
    const std::string rest = recorded.substr(now->size());
    // The prefix is tested first because it fails on an empty rest, for which back() is undefined.
    if (rest.rfind("webkit ", 0) != 0 || rest.back() != '\n') return std::nullopt;
    // For "webkit 2.44.1" and its line break, 14 characters, this takes 6 from position 7.
    std::string version = rest.substr(7, rest.size() - 8);
    if (version.empty() || version.find('\n') != std::string::npos) return std::nullopt;
    return version;
}

bool WebKitVersionCache::store(const std::string& version) const {
    // The identity is taken at this call, so the version must come from the program and library
    // now in place.
    const auto now = identity();
    if (!now || version.empty() || version.find('\n') != std::string::npos) return false;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    return !ec && !writeFileAtomically(file_, *now + "webkit " + version + "\n");
}

}  // namespace tessiva::platform
