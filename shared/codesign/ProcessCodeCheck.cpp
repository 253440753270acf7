#include "shared/codesign/ProcessCodeCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "shared/codesign/CodeSignature.h"
#include "shared/files/PrivateFiles.h"

namespace tessiva {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool stillAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// Hashes the open executable and checks its detached signature found beside `path`
// with the key of the team the signature names; that team when it holds.
std::optional<std::string> verifiedTeam(int fd, const std::filesystem::path& path, const TeamKeyStore& keys) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto sha = sha256HexOfDescriptor(fd);
    if (!sha) return std::nullopt;
    files::Bytes text;
    if (files::readWholeFile(CodeSignature::pathFor(path), text, 4096)) return std::nullopt;
    const auto signature = CodeSignature::parse(std::string(text.begin(), text.end()));
    if (!signature) return std::nullopt;
    const EvpKey key = keys.publicKey(signature->teamId);
    if (!key || !verifySignature(*signature, *sha, key.get())) return std::nullopt;
    return signature->teamId;
}

bool signatureMatches(int fd, const std::filesystem::path& path, const std::string& teamId, const TeamKeyStore& keys) {
    const auto team = verifiedTeam(fd, path, keys);
    return team && *team == teamId;
}

// The pid a pidfd refers to, from its fdinfo; nothing when the process has ended.
std::optional<pid_t> pidOfPidfd(int pidfd) {
    files::Bytes info;
    if (files::readWholeFile("/proc/self/fdinfo/" + std::to_string(pidfd), info, 65536)) return std::nullopt;
    const std::string text(info.begin(), info.end());
    const auto at = text.find("\nPid:");
    if (at == std::string::npos) return std::nullopt;
    const long pid = std::strtol(text.c_str() + at + 5, nullptr, 10);
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The team whose valid signature the pinned process runs under.
std::optional<std::string> pinnedTeam(int pidfd, pid_t pid, const TeamKeyStore& keys) {
    if (pid <= 0) return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid) + "/exe";
    Fd exe;
    exe.fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (exe.fd < 0) return std::nullopt;
    std::error_code ec;
    const auto exePath = std::filesystem::read_symlink(proc, ec);
    // The pidfd was taken first: if its process is still alive, the /proc entry we
    // opened belongs to it and not to a later process that reused the pid.
    if (ec || !stillAlive(pidfd)) return std::nullopt;
    return verifiedTeam(exe.fd, exePath, keys);
}

bool checkPinned(int pidfd, pid_t pid, const std::string& teamId, const TeamKeyStore& keys) {
    if (teamId.empty() || !TeamKeyStore::isValidTeamId(teamId)) return false;
    const auto team = pinnedTeam(pidfd, pid, keys);
    return team && *team == teamId;
}

// Loader variables that make the dynamic loader map code of the caller's choosing.
constexpr std::string_view kInjectingVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "LD_PROFILE",
                                                    "LD_ORIGIN_PATH", "GCONV_PATH"};

// Folders whose files only the system's packages install.
constexpr std::string_view kSystemLibraryFolders[] = {"/usr/lib/", "/lib/", "/usr/lib64/", "/lib64/", "/usr/lib32/"};

std::optional<std::string> injectingVariable(pid_t pid) {
    files::Bytes environ;
    if (files::readWholeFile("/proc/" + std::to_string(pid) + "/environ", environ, 4u << 20))
        return std::string("its environment cannot be read");
    const std::string text(environ.begin(), environ.end());
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view entry(text.data() + start, end - start);
        start = end + 1;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
        for (const auto name : kInjectingVariables) {
            if (entry.substr(0, equals) == name) return "it started with " + std::string(name) + " set";
        }
    }
    return std::nullopt;
}

// The paths in a process's memory map are those its own mount namespace shows: in a
// namespace of its own any file can lie at a system library's path (a bind mount needs
// no privilege there). So a peer must see the same files as we do.
std::optional<std::string> foreignNamespace(pid_t pid) {
    for (const std::string_view kind : {"mnt", "user"}) {
        struct stat ours {}, theirs {};
        const std::string name(kind);
        if (::stat(("/proc/self/ns/" + name).c_str(), &ours) != 0 ||
            ::stat(("/proc/" + std::to_string(pid) + "/ns/" + name).c_str(), &theirs) != 0)
            return "its " + name + " namespace cannot be read";
        if (ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino)
            return "it runs in another " + std::string(kind == "mnt" ? "mount" : "user") + " namespace";
    }
    return std::nullopt;
}

bool inSystemLibraryFolder(std::string_view path) {
    for (const auto folder : kSystemLibraryFolders)
        if (path.substr(0, folder.size()) == folder) return true;
    return false;
}

// One executable file mapping of /proc/<pid>/maps.
struct ExecutableMapping {
    std::string path;
    unsigned long major = 0, minor = 0;
    unsigned long long inode = 0;
};

std::vector<ExecutableMapping> executableMappings(const std::string& maps) {
    std::vector<ExecutableMapping> found;
    std::size_t start = 0;
    while (start < maps.size()) {
        auto end = maps.find('\n', start);
        if (end == std::string::npos) end = maps.size();
        const std::string line = maps.substr(start, end - start);
        start = end + 1;
        char perms[8] = {};
        unsigned long major = 0, minor = 0;
        unsigned long long inode = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%*s %7s %*s %lx:%lx %llu %n", perms, &major, &minor, &inode, &consumed) < 4)
            continue;
        if (std::strchr(perms, 'x') == nullptr || consumed <= 0 || static_cast<std::size_t>(consumed) >= line.size())
            continue;
        const std::string path = line.substr(static_cast<std::size_t>(consumed));
        // Anonymous code ("[vdso]", a JIT's pages) comes from no file.
        if (path.empty() || path.front() != '/') continue;
        found.push_back({path, major, minor, inode});
    }
    return found;
}

// Whether the file a mapping shows is, still, the one that carries the team's signature.
bool signedMapping(const ExecutableMapping& mapping, const std::string& teamId, const TeamKeyStore& keys) {
    Fd file;
    file.fd = ::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || st.st_ino != mapping.inode || ::major(st.st_dev) != mapping.major ||
        ::minor(st.st_dev) != mapping.minor)
        return false;
    return signatureMatches(file.fd, mapping.path, teamId, keys);
}

std::optional<std::string> foreignCode(pid_t pid, const std::string& teamId, const TeamKeyStore& keys) {
    files::Bytes maps;
    if (files::readWholeFile("/proc/" + std::to_string(pid) + "/maps", maps, 64u << 20))
        return std::string("its memory map cannot be read");
    std::set<std::string> checked;
    for (const auto& mapping : executableMappings(std::string(maps.begin(), maps.end()))) {
        if (!checked.insert(mapping.path).second) continue;
        if (inSystemLibraryFolder(mapping.path) && mapping.path.find(" (deleted)") == std::string::npos) continue;
        if (!signedMapping(mapping, teamId, keys))
            return "it runs code from " + mapping.path + ", which is not signed for team " + teamId;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> pinnedProcessInjection(int pidfd, const std::string& teamId, const TeamKeyStore& keys) {
    const auto pid = pidOfPidfd(pidfd);
    if (!pid) return std::string("the process has ended");
    auto reason = injectingVariable(*pid);
    if (!reason) reason = foreignCode(*pid, teamId, keys);
    // Read by pid: they describe the pinned process only while it is still running.
    if (!stillAlive(pidfd)) return std::string("the process has ended");
    return reason;
}

std::optional<std::string> pinnedProcessForeignNamespace(int pidfd) {
    const auto pid = pidOfPidfd(pidfd);
    if (!pid) return std::string("the process has ended");
    auto reason = foreignNamespace(*pid);
    if (!stillAlive(pidfd)) return std::string("the process has ended");
    return reason;
}

bool processIsSignedByTeam(pid_t pid, const std::string& teamId, const TeamKeyStore& keys) {
    if (teamId.empty() || pid <= 0) return false;
    Fd pidfd;
    pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd.fd < 0) return false;
    return checkPinned(pidfd.fd, pid, teamId, keys);
}

bool pinnedProcessIsSignedByTeam(int pidfd, const std::string& teamId, const TeamKeyStore& keys) {
    const auto pid = pidOfPidfd(pidfd);
    return pid && checkPinned(pidfd, *pid, teamId, keys);
}

std::optional<std::string> pinnedProcessSigningTeam(int pidfd, const TeamKeyStore& keys) {
    const auto pid = pidOfPidfd(pidfd);
    if (!pid) return std::nullopt;
    return pinnedTeam(pidfd, *pid, keys);
}

bool fileIsSignedByTeam(const std::filesystem::path& path, const std::string& teamId, const TeamKeyStore& keys) {
    if (!TeamKeyStore::isValidTeamId(teamId)) return false;
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return file.fd >= 0 && signatureMatches(file.fd, path, teamId, keys);
}

}  // namespace tessiva
