/*
 * Makes the extension's Bundle once, on the first call, and shares it afterwards.
 */
#include "extension/host/ExtensionBundle.h"

namespace tessiva::extension {

std::shared_ptr<const Bundle> extensionBundle() {
    static const auto bundle = std::make_shared<const Bundle>(Bundle::main()->resourcePath() / "extension");
    return bundle;
}

}  // namespace tessiva::extension
