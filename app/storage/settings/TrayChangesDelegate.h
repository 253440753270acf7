#pragma once

namespace tessiva::app {

// The menu-bar item's owner: shows or hides its icon.
class TrayChangesDelegate {
public:
    virtual ~TrayChangesDelegate() = default;
    virtual void setTrayIconHidden(bool hidden) = 0;
};

}  // namespace tessiva::app
