#include "shared/codesign/ProcessCodeCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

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

}  // namespace

bool processIsSignedByTeam(pid_t pid, const std::string& teamId, const TeamKeyStore& keys) {
    if (teamId.empty() || !TeamKeyStore::isValidTeamId(teamId) || pid <= 0) return false;

    Fd pidfd;
    pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd.fd < 0) return false;

    const std::string proc = "/proc/" + std::to_string(pid) + "/exe";
    Fd exe;
    exe.fd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (exe.fd < 0) return false;
    std::error_code ec;
    const auto exePath = std::filesystem::read_symlink(proc, ec);
    // The pidfd was taken first: if its process is still alive, the /proc entry we
    // opened belongs to it and not to a later process that reused the pid.
    if (ec || !stillAlive(pidfd.fd)) return false;

    struct stat st {};
    if (::fstat(exe.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto sha = sha256HexOfDescriptor(exe.fd);
    if (!sha) return false;

    files::Bytes text;
    if (files::readWholeFile(CodeSignature::pathFor(exePath), text, 4096)) return false;
    const auto signature = CodeSignature::parse(std::string(text.begin(), text.end()));
    if (!signature || signature->teamId != teamId) return false;
    const EvpKey key = keys.publicKey(teamId);
    return key && verifySignature(*signature, *sha, key.get());
}

}  // namespace tessiva
