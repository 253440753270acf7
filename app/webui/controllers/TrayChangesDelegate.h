#pragma once

namespace tessiva::app {

// Told by the settings side when the show-in-menu-bar setting changes.
class TrayChangesDelegate {
public:
    virtual ~TrayChangesDelegate() = default;
    virtual void setTrayIconHidden(bool hidden) = 0;
};

}  // namespace tessiva::app
