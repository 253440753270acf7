#pragma once

#include <optional>
#include <string>

#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::app::services {

// Shows a modal open or save panel described by the page and gives the chosen path.
// Called on the main actor.
class FilePanelPresenting {
public:
    virtual ~FilePanelPresenting() = default;
    virtual std::optional<std::string> present(const ui::SelectFileParams& params) = 0;
};

}  // namespace tessiva::app::services
