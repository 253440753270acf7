#pragma once

#include <functional>

#include "app/webui/coordinator/CallbackMessageBuilders.h"

namespace tessiva::app {

// The application's conversions from its events' values to the pages' push messages.
// `systemIsDark` decides the effective theme of the "system" setting.
webui::CallbackMessageBuilders applicationMessageBuilders(std::function<bool()> systemIsDark);

}  // namespace tessiva::app
