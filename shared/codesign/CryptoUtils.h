#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessiva {

// The code-identity check of peers and the fixed-vector AES helpers.
namespace CryptoUtils {

using Bytes = std::vector<std::uint8_t>;

// True when process `pid` runs an executable whose detached signature verifies with
// the installed public key of `teamId`. Fails closed; there is no way to switch it off.
bool validateCodeSign(pid_t pid, const std::string& teamId);
// The same for a process the caller holds a pidfd of (a socket peer's SO_PEERPIDFD).
bool validateCodeSignOfPidfd(int pidfd, const std::string& teamId);

// AES-128-CBC with PKCS#7 padding; the first 16 key bytes are both key and vector, and
// the output is the bare ciphertext. A legacy format only: a key shorter than 16 bytes
// is refused, and nothing is given back on any failure.
std::optional<Bytes> aesEncrypt(const Bytes& data, const Bytes& keyData);
std::optional<Bytes> aesEncrypt(const Bytes& data, const std::string& key);
std::optional<Bytes> aesDecrypt(const Bytes& data, const Bytes& keyData);
std::optional<Bytes> aesDecrypt(const Bytes& data, const std::string& key);

}  // namespace CryptoUtils

}  // namespace tessiva
