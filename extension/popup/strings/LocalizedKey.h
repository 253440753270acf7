#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shared/strings/Localized.h"

namespace tessiva::extension {

// One key of a string table whose text is looked up on first use, from any thread,
// exactly once, and kept for the rest of the process.
class LocalizedKey {
public:
    using BundleSource = std::function<std::shared_ptr<const Bundle>()>;

    // The table "Localizable" of the bundle that `source` gives on first use.
    LocalizedKey(std::string key, BundleSource source);

    const std::string& key() const { return key_; }
    const std::string& text() const;

private:
    std::string key_;
    BundleSource source_;
    mutable std::once_flag once_;
    mutable std::string text_;
};

}  // namespace tessiva::extension
