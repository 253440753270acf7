#pragma once

#include <cstdint>

namespace tessiva::app {

// What the main application hands the Safari app extension; calls return at once.
class SafariPopupApi {
public:
    virtual ~SafariPopupApi() = default;
    // debug 1, info 2
    virtual void setLogLevel(int64_t level) = 0;
    // 0 system, 1 light, 2 dark
    virtual void setTheme(int64_t theme) = 0;
};

}  // namespace tessiva::app
