/*
 * Tells whether a rule file stopped holding the bytes of a given digest, by comparing stat results
 * and hashing only when they differ.
 */
#include "platform/contentblocker/ReplacedRuleFile.h"

namespace tessiva::platform {

ReplacedRuleFile::ReplacedRuleFile(std::filesystem::path file, std::string digest, DigestOf digestOf)
    : file_(std::move(file)), digest_(std::move(digest)), digestOf_(std::move(digestOf)), seen_(identity()) {}

std::optional<ReplacedRuleFile::Identity> ReplacedRuleFile::identity() const {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool ReplacedRuleFile::operator()() const {
    // Final once true, even if the old bytes return.
    if (replaced_) return true;
    const auto now = identity();
    if (now == seen_) return false;
    // Remembered before hashing, so a rewrite with the same bytes is hashed once, not on each
    // later call.
    seen_ = now;
    // Rewritten with the same bytes, the compile still makes what the blocker wants.
    replaced_ = !now || digestOf_(file_) != digest_;
    return replaced_;
}

}  // namespace tessiva::platform
