#include "shared/codesign/ProcessCodeCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>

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

}  // namespace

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
