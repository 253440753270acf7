#include "app/webui/coordinator/WKWebViewAppLocator.h"

namespace tessiva::webui {

WKWebViewAppLocator& WKWebViewAppLocator::shared() {
    static auto* locator = new WKWebViewAppLocator();  // lives as long as the process
    return *locator;
}

}  // namespace tessiva::webui
