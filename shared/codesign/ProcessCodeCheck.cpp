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

// Hashes the open executable and checks its detached signature found beside `path`.
bool signatureMatches(int fd, const std::filesystem::path& path, const std::string& teamId, const TeamKeyStore& keys) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto sha = sha256HexOfDescriptor(fd);
    if (!sha) return false;
    files::Bytes text;
    if (files::readWholeFile(CodeSignature::pathFor(path), text, 4096)) return false;
    const auto signature = CodeSignature::parse(std::string(text.begin(), text.end()));
    if (!signature || signature->teamId != teamId) return false;
    const EvpKey key = keys.publicKey(teamId);
    return key && verifySignature(*signature, *sha, key.get());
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

bool checkPinned(int pidfd, pid_t pid, const std::string& teamId, const TeamKeyStore& keys) {
    if (teamId.empty() || !TeamKeyStore::isValidTeamId(teamId) || pid <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid) + "/exe";
    Fd exe;
    exe.fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (exe.fd < 0) return false;
    std::error_code ec;
    const auto exePath = std::filesystem::read_symlink(proc, ec);
    // The pidfd was taken first: if its process is still alive, the /proc entry we
    // opened belongs to it and not to a later process that reused the pid.
    if (ec || !stillAlive(pidfd)) return false;
    return signatureMatches(exe.fd, exePath, teamId, keys);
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

bool fileIsSignedByTeam(const std::filesystem::path& path, const std::string& teamId, const TeamKeyStore& keys) {
    if (!TeamKeyStore::isValidTeamId(teamId)) return false;
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return file.fd >= 0 && signatureMatches(file.fd, path, teamId, keys);
}

}  // namespace tessiva
