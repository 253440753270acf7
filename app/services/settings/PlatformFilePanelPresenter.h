#pragma once

#include <memory>

#include "app/services/settings/FilePanelPresenting.h"
#include "platform/filepanel/FilePanel.h"

namespace tessiva::app::services {

// The settings page's file panel over the desktop's panel (or a scripted one).
class PlatformFilePanelPresenter final : public FilePanelPresenting {
public:
    explicit PlatformFilePanelPresenter(std::shared_ptr<platform::FilePanel> panel) : panel_(std::move(panel)) {}
    std::optional<std::string> present(const ui::SelectFileParams& params) override {
        return panel_->present({params.issave(), params.title(), params.allowedextensions(), params.initialpath()});
    }

private:
    std::shared_ptr<platform::FilePanel> panel_;
};

}  // namespace tessiva::app::services
