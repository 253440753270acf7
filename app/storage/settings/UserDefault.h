/*
 * Gives typed access to one preference key, going to the store on each get and set with no cached
 * value. SettingsValueConversion translates between T and the stored form, and Traits decides at
 * compile time whether T is optional, which is what lets set remove a key.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/storage/settings/SettingsKey.h"
#include "app/storage/settings/SettingsValueConversion.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

// One typed setting: a key, a default and the store (the standard user defaults).
// A read returns the stored value when it converts to T, the default otherwise, and
// never writes. An absent optional removes the key.
template <class T>
class UserDefault {
public:
    // The container must not be null, since get and set dereference it unchecked.
    UserDefault(SettingsKey key, T defaultValue,
                std::shared_ptr<platform::UserDefaults> container = platform::UserDefaults::standard())
        : key_(key), defaultValue_(std::move(defaultValue)), container_(std::move(container)) {}

    SettingsKey key() const { return key_; }
    const T& defaultValue() const { return defaultValue_; }
    const std::shared_ptr<platform::UserDefaults>& container() const { return container_; }

    // A bool setting with default true whose key holds a text fails the conversion and reads as
    // true; the text stays in the store.
    T get() const {
        if (auto stored = container_->object(std::string(rawValue(key_)))) {
            if (auto converted = Traits::read(*stored)) return Traits::wrap(std::move(*converted));
        }
        return defaultValue_;
    }

    void set(const T& value) const {
        const std::string key(rawValue(key_));
        // Has to be if constexpr: the dereference of value would not compile for a plain bool.
        if constexpr (Traits::isOptional) {
            // Tests presence, not content: an optional<bool> holding false is written as false,
            // not removed.
            if (!value) {
                container_->remove(key);
                return;
            }
            container_->set(key, Traits::Conversion::write(*value));
        } else {
            container_->set(key, Traits::Conversion::write(value));
        }
    }

private:
    template <class U>
    struct Plain {
        static constexpr bool isOptional = false;
        using Conversion = SettingsValueConversion<U>;
        static std::optional<U> read(const platform::PreferenceValue& v) { return Conversion::read(v); }
        static U wrap(U v) { return v; }
    };
    // Converts by the inner type U, so an optional setting is stored in the same form as a plain
    // one.
    template <class U>
    struct Plain<std::optional<U>> {
        static constexpr bool isOptional = true;
        using Conversion = SettingsValueConversion<U>;
        static std::optional<U> read(const platform::PreferenceValue& v) { return Conversion::read(v); }
        static std::optional<U> wrap(U v) { return v; }
    };
    using Traits = Plain<T>;

    SettingsKey key_;
    T defaultValue_;
    std::shared_ptr<platform::UserDefaults> container_;
};

}  // namespace tessiva::app
