#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/urlfiltermanager/URLFilterManager.h"

namespace tessiva::platform {

// The stored URL-filter configuration: compact JSON in one owner-only file
// ("configuration.json") in a folder of its own. It holds the PIR token, so the file is
// 0600 in a 0700 folder, replaced only as a whole, and its content never reaches a log
// line or an error text. Writers in any process serialise on an flock of ".lock".
class ConfigurationFile {
public:
    // Creates the folder (0700) when missing; throws std::system_error when it cannot.
    explicit ConfigurationFile(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path path() const { return folder_ / "configuration.json"; }

    // The stored configuration, or nothing when there is none. A file that cannot be
    // read or is damaged throws URLFilterManagerError(configurationInternalError); it is
    // left as it is.
    std::optional<URLFilterConfiguration> read() const;
    // Stores `configuration` unless the stored one equals it
    // (URLFilterManagerError(configurationUnchanged)); a configuration without a server
    // is refused (configurationInvalid). A failed write keeps the old file.
    void save(const URLFilterConfiguration& configuration) const;
    // The file's bytes as they are now, without the lock (the file is only ever replaced
    // whole): nothing when there is none, an empty text when it cannot be read.
    std::optional<std::string> contents() const;
    // Removes the file; true when there was one.
    bool remove() const;

    // The JSON form, and back (nothing for a text that is no stored configuration).
    static std::string encode(const URLFilterConfiguration& configuration);
    static std::optional<URLFilterConfiguration> decode(const std::string& text);

private:
    std::optional<URLFilterConfiguration> readUnlocked() const;

    std::filesystem::path folder_;
};

}  // namespace tessiva::platform
