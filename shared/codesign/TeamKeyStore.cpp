/*
 * Finds a team's public key on disk and returns it only if nobody but root could have changed it.
 * publicKey turns the team identifier into a file name, checks the folder and its ancestors, then
 * opens the file and checks the opened descriptor before parsing it. Nothing is cached, so a
 * changed owner or mode counts from the next call.
 */
#include "shared/codesign/TeamKeyStore.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#ifndef TESSIVA_TEAM_KEYS_DIR
#define TESSIVA_TEAM_KEYS_DIR "/usr/share/tessiva/team-keys"
#endif

namespace tessiva {
namespace {

// Only root may be able to change the object: owned by root and writable by nobody
// else, except a sticky folder such as /tmp, where others cannot replace our entries.
bool onlyRootCanChange(const struct stat& st) {
    // Folder modes 0755 and 01777 pass, 0777 fails; the sticky exception does not apply to regular
    // files.
    if (st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

bool folderChainIsSafe(std::filesystem::path folder) {
    for (;;) {
        struct stat st {};
        // lstat does not follow a link, so a symbolic link in the chain fails S_ISDIR.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !onlyRootCanChange(st)) return false;
        if (folder == folder.root_path() || !folder.has_parent_path()) return true;
        folder = folder.parent_path();
    }
}

}  // namespace

TeamKeyStore::TeamKeyStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

TeamKeyStore TeamKeyStore::installed() { return TeamKeyStore(TESSIVA_TEAM_KEYS_DIR); }

bool TeamKeyStore::isValidTeamId(const std::string& teamId) {
    // The identifier becomes a file name, so '/' must never get through; 64 bytes pass, 65 do not.
    if (teamId.empty() || teamId.size() > 64 || teamId == "." || teamId == "..") return false;
    for (const char c : teamId) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

EvpKey TeamKeyStore::publicKey(const std::string& teamId) const {
    // A relative folder would end the upward walk before the real root, leaving ancestors
    // unchecked.
    if (!isValidTeamId(teamId) || !folder_.is_absolute()) return nullptr;
    const auto folder = folder_.lexically_normal();
    if (!folderChainIsSafe(folder)) return nullptr;
    const auto path = folder / (teamId + ".pub");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st {};
    // fstat describes the file already open, so replacing the path now cannot change what is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !onlyRootCanChange(st) || st.st_size > 4096) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    // From here the FILE owns fd, and fclose closes both.
    EvpKey key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

}  // namespace tessiva
