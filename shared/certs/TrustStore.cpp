/*
 * Keeps certificates and trust settings in one JSON file. Changes go through modify, which locks a
 * sibling file, reads the document, applies a callback and writes the result only if the callback
 * succeeded. Lookups call read without the lock and work on their own parsed copy. Settings are
 * keyed by fingerprint, apart from the certificate list, so removing a label leaves them in place.
 */
#include "shared/certs/TrustStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva {
namespace {

using Json = nlohmann::json;

// Holds an exclusive lock on the store's lock file for one read-modify-write.
class StoreLock {
public:
    explicit StoreLock(const std::filesystem::path& store) {
        // For trust-store.json this locks trust-store.json.lock, which stays on disk. O_CLOEXEC
        // keeps the descriptor, and with it the lock, out of programs started meanwhile.
        fd_ = ::open((store.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

Json emptyDocument() { return Json{{"certificates", Json::array()}, {"trustSettings", Json::object()}}; }

}  // namespace

TrustStore::TrustStore(std::filesystem::path file) : file_(std::move(file)) {}

OSStatus TrustStore::read(Json& document) const {
    files::Bytes bytes;
    if (auto ec = files::readWholeFile(file_, bytes)) {
        // A store that doesn't exist yet reads as an empty one, so the first add can create it.
        if (ec == std::errc::no_such_file_or_directory) {
            document = emptyDocument();
            return errSecSuccess;
        }
        return errSecIO;
    }
    try {
        document = Json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception& error) {
        LogError(fmt::format("Trust store {} is not readable: {}", file_.string(), error.what()));
        return errSecDecode;
    }
    // A missing key yields null, which fails the type test, so after success callers can index
    // both members without checking.
    if (!document.is_object() || !document.value("certificates", Json()).is_array() ||
        !document.value("trustSettings", Json()).is_object())
        return errSecDecode;
    return errSecSuccess;
}

template <class Change>
OSStatus TrustStore::modify(Change&& change) const {
    if (file_.has_parent_path()) {
        std::error_code ec;
        // The lock file lives in this directory too, so it must exist first. The error code is
        // dropped because a missing directory makes the lock fail next, giving errSecIO.
        std::filesystem::create_directories(file_.parent_path(), ec);
    }
    StoreLock lock(file_);
    if (!lock.held()) return errSecIO;
    Json document;
    if (const OSStatus status = read(document); status != errSecSuccess) return status;
    if (const OSStatus status = change(document); status != errSecSuccess) return status;
    const std::string text = document.dump(2);
    if (files::writeFileAtomically(file_, files::Bytes(text.begin(), text.end()), 0644)) return errSecIO;
    return errSecSuccess;
}

OSStatus TrustStore::add(const Certificate& certificate, const std::string& label) const {
    const std::string fingerprint = certificate.fingerprint();
    return modify([&](Json& document) {
        // Both must match: one certificate may carry several labels, and one label several
        // certificates.
        for (const auto& entry : document["certificates"])
            if (entry.value("label", "") == label && entry.value("sha256", "") == fingerprint) return errSecDuplicateItem;
        document["certificates"].push_back({{"label", label}, {"sha256", fingerprint}, {"pem", certificate.pem()}});
        return errSecSuccess;
    });
}

OSStatus TrustStore::removeLabel(const std::string& label) const {
    return modify([&](Json& document) {
        Json kept = Json::array();
        for (auto& entry : document["certificates"])
            if (entry.value("label", "") != label) kept.push_back(std::move(entry));
        // Moved-from entries stay in the old array as nulls, so its size is still the original
        // count: with 3 entries and 1 match, kept has 2. Equal sizes mean no match, and the status
        // stops modify before it writes.
        if (kept.size() == document["certificates"].size()) return errSecItemNotFound;
        document["certificates"] = std::move(kept);
        return errSecSuccess;
    });
}

std::vector<Certificate> TrustStore::certificates(const std::string& label) const {
    Json document;
    std::vector<Certificate> found;
    if (read(document) != errSecSuccess) return found;
    for (const auto& entry : document["certificates"]) {
        if (entry.value("label", "") != label) continue;
        if (auto certificate = Certificate::fromPEM(entry.value("pem", ""))) found.push_back(std::move(*certificate));
    }
    return found;
}

OSStatus TrustStore::copyTrustSettings(const Certificate& certificate, TrustSettings& settings, std::string& raw) const {
    settings.clear();
    Json document;
    if (const OSStatus status = read(document); status != errSecSuccess) return status;
    const auto& all = document["trustSettings"];
    const auto it = all.find(certificate.fingerprint());
    if (it == all.end()) return errSecItemNotFound;
    // Filled before the shape checks so the caller can log a rejected value; the earlier returns
    // leave it untouched.
    raw = it->dump();
    if (!it->is_array()) return errSecDecode;
    for (const auto& entry : *it) {
        if (!entry.is_object()) return errSecDecode;
        settings.push_back(entry);
    }
    return errSecSuccess;
}

OSStatus TrustStore::setTrustSettings(const Certificate& certificate, const TrustSettings& settings) const {
    return modify([&](Json& document) {
        // Replaces earlier settings. An empty list is stored as [], which reads back as success
        // with no entries, unlike an absent key, which gives errSecItemNotFound.
        document["trustSettings"][certificate.fingerprint()] = Json(settings);
        return errSecSuccess;
    });
}

}  // namespace tessiva
