#pragma once

#include <memory>

#include "app/webui/host/core/HostPorts.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::webui {

// Window frames in a preferences domain (the standard one in the application), as
// "x y width height" under "WindowFrame.<key>".
class PreferencesFrameStore final : public FrameStore {
public:
    explicit PreferencesFrameStore(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {}
    std::optional<Rect> load(const std::string& key) override;
    bool save(const std::string& key, const Rect& frame) override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace tessiva::webui
