#pragma once

#include <memory>

#include "engine/WebExtension.h"

namespace tessiva::app {

// The advanced-blocking engine over the converted-filters folder of the group
// container, for the Safari version of the running system. The main application builds
// its files there; the extension host looks pages up in the same folder, the engine's
// file lock keeping the two apart. One per process, made on first use; a process
// without an engine stops.
class WebExtensionDIContainer {
public:
    static WebExtensionDIContainer& shared();

    const std::shared_ptr<engine::WebExtension> webExtension;

private:
    WebExtensionDIContainer();
};

}  // namespace tessiva::app
