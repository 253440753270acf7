/*
 * Turns service names into socket and lock paths inside the runtime folder, makes and recognises
 * random socket names, and clears away random sockets nobody has bound any more. Every path starts
 * from the same folder lookup, and a failure comes back as an empty optional or a zero count, not
 * as an exception from that lookup. The cleanup trusts only two things together: the exact shape
 * of the file name and the kernel's table of bound sockets.
 */
#include "xpc/ServiceNames.h"

#include <sys/random.h>
#include <sys/un.h>

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/paths/DataPaths.h"
#include "shared/data/Multipart.h"

namespace tessiva::xpc {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAnonymousPrefix = "anon-";
constexpr std::string_view kSocketSuffix = ".sock";

std::optional<fs::path> runtimeFolder() {
    try {
        return platform::runtimeFolder();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> fitting(fs::path path) {
    // sun_path must also hold the terminating zero, hence `>=`: with Linux's 108 bytes a path of
    // 107 characters fits and one of 108 is refused.
    if (path.string().size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return path;
}

bool plainChar(char c) {
    // Explicit ASCII ranges keep the answer independent of the locale; '/' and every non-ASCII
    // byte are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':';
}

}  // namespace

bool isValidServiceName(const std::string& name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (const char c : name)
        if (!plainChar(c)) return false;
    return true;
}

std::optional<fs::path> serviceSocketPath(const std::string& name) {
    if (!isValidServiceName(name)) return std::nullopt;
    const auto folder = runtimeFolder();
    if (!folder) return std::nullopt;
    return fitting(*folder / (name + std::string(kSocketSuffix)));
}

std::optional<fs::path> serviceLockPath(const std::string& name) {
    if (!isValidServiceName(name)) return std::nullopt;
    const auto folder = runtimeFolder();
    if (!folder) return std::nullopt;
    // Not passed through fitting(): a lock file is no socket address, so the sun_path limit does
    // not apply to it.
    return *folder / (name + ".lock");
}

std::optional<fs::path> newAnonymousSocketPath() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked for, so the loop continues at the first
        // unfilled byte. An error gives up rather than making a name from partly filled bytes.
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0) return std::nullopt;
        filled += static_cast<size_t>(n);
    }
    const auto folder = runtimeFolder();
    if (!folder) return std::nullopt;
    const std::string name = std::string(kAnonymousPrefix) + hexEncodedString(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)) +
                             std::string(kSocketSuffix);
    return fitting(*folder / name);
}

bool isAnonymousSocketPath(const fs::path& path) {
    const auto folder = runtimeFolder();
    // The comparison is by path text, not by resolved location: "<runtime>/x/../anon-….sock" has
    // the parent "<runtime>/x/.." and is refused.
    if (!folder || path.parent_path() != *folder) return false;
    const std::string name = path.filename().string();
    const size_t hexLength = 32;
    // 5 + 32 + 5 = 42 characters. Checking the length first keeps the prefix and suffix from
    // overlapping and the index below within the string.
    if (name.size() != kAnonymousPrefix.size() + hexLength + kSocketSuffix.size()) return false;
    if (name.rfind(kAnonymousPrefix, 0) != 0 || !name.ends_with(kSocketSuffix)) return false;
    for (size_t i = kAnonymousPrefix.size(); i < kAnonymousPrefix.size() + hexLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

namespace {

// Paths of the Unix sockets bound right now, from the kernel's socket table.
std::optional<std::set<std::string>> boundSocketPaths() {
    std::ifstream table("/proc/net/unix");
    if (!table) return std::nullopt;
    std::set<std::string> paths;
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string skipped;
        // Seven columns precede the path. The rest of the line is then read whole, so a path with
        // spaces survives; unbound sockets have no path, and abstract ones do not start with '/'.
        for (int i = 0; i < 7 && fields >> skipped; ++i) {
        }
        std::string path;
        std::getline(fields >> std::ws, path);
        if (!path.empty() && path.front() == '/') paths.insert(path);
    }
    return paths;
}

}  // namespace

size_t removeStaleAnonymousSockets() {
    const auto folder = runtimeFolder();
    if (!folder) return 0;
    std::error_code ec;
    fs::directory_iterator entries(*folder, ec);
    if (ec) return 0;
    const auto bound = boundSocketPaths();
    if (!bound) return 0;
    size_t removed = 0;
    for (const auto& entry : entries) {
        const fs::path path = entry.path();
        if (!isAnonymousSocketPath(path) || bound->count(path.string())) continue;
        // lstat does not follow links, so a symbolic link with a matching name is left alone even
        // when it points to a socket.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace tessiva::xpc
