/*
 * Resolves a key's text inside call_once: concurrent first readers wait for one lookup, then share
 * one string by reference.
 */
#include "extension/popup/strings/LocalizedKey.h"

namespace tessiva::extension {

LocalizedKey::LocalizedKey(std::string key, BundleSource source) : key_(std::move(key)), source_(std::move(source)) {}

const std::string& LocalizedKey::text() const {
    std::call_once(once_, [this] {
        const auto bundle = source_();
        // With no bundle the key itself becomes the text, and it stays so.
        text_ = bundle ? Localized::string(*bundle, key_, Localized::kDefaultTable) : key_;
    });
    return text_;
}

}  // namespace tessiva::extension
