#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/preferences/PreferenceValue.h"

namespace tessiva::platform {

// One persistent domain kept in one file. Reads are fresh across processes yet cheap:
// the parsed content is cached together with the file's identity, and one stat() per
// read tells whether another process has replaced the file since (every write renames
// a new file into place, so a change always shows in the identity). Writes take an
// exclusive lock on a side file, re-read the current content, apply the change and
// replace the file atomically, so two processes never lose each other's keys.
class PreferenceDomainFile {
public:
    explicit PreferenceDomainFile(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // The domain as it is on disk now; empty when the file does not exist. Never null.
    std::shared_ptr<const PreferenceDictionary> snapshot();
    bool exists();

    std::error_code update(const std::function<void(PreferenceDictionary&)>& change);
    std::error_code replace(const PreferenceDictionary& values);
    std::error_code erase();

private:
    struct Identity {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    Identity currentIdentity() const;
    // Reads and parses the file; `corrupt` tells whether content was there but unusable.
    PreferenceDictionary load(bool& corrupt) const;
    std::error_code withLock(const std::function<std::error_code()>& body);
    std::error_code store(const PreferenceDictionary& values);

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::optional<Identity> cachedIdentity_;
    std::shared_ptr<const PreferenceDictionary> cache_;
};

}  // namespace tessiva::platform
