/*
 * Adapts a GTK host to the interface that the controllers use: lifecycle calls go on to the host
 * object, and window calls to the window beside it. It keeps these parts for its whole life, and
 * its destructor tears the host down unless that has already happened.
 */
#pragma once

#include "app/webui/controllers/ControlledHost.h"
#include "app/webui/host/gtk/GtkHostFactory.h"

namespace tessiva::webui {

// A GTK host as the controllers see it; frames are converted to the controllers' screen
// space here and nowhere else.
class GtkControlledHost final : public ControlledHost {
public:
    // Needs a GtkHost with both its host and its window set, since the methods here go straight
    // through them.
    explicit GtkControlledHost(GtkHost host) : host_(std::move(host)) {}
    ~GtkControlledHost() override;

    ModuleId module() const override { return host_.host->module(); }
    HostState state() const override { return host_.host->state(); }
    void show() override { host_.host->show(); }
    void hide() override { host_.host->hide(); }
    bool loadEntryIfNeeded() override { return host_.host->loadEntryIfNeeded(); }
    void teardown() override { host_.host->teardown(); }
    void setOnIdleActivity(std::function<void(ModuleId, bool)> callback) override {
        host_.host->setOnIdleActivity(std::move(callback));
    }

    bool isWindowVisible() const override;
    bool isWindowMiniaturized() const override;
    Rect windowFrame() const override;
    void setWindowFrame(const Rect& frame) override;
    void setWindowTitle(const std::string& title) override;
    void setWindowContentSize(const Size& size) override;
    void setWindowStandalone(bool standalone) override { host_.window->setStandalone(standalone); }

    // The reference is good only while this object lives.
    const GtkHost& parts() const { return host_; }

private:
    GtkHost host_;
};

}  // namespace tessiva::webui
