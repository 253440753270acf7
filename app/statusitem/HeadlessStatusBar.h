#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/statusitem/StatusItem.h"

namespace tessiva::app::statusitem {

// What a status item without a display was asked to show; the headless shell keeps it
// for its log and scripts, and clicks can be played back through `clicked`.
struct HeadlessStatusItemState {
    std::string image;
    std::string label;
    bool visible = true;  // a new item shows until told otherwise
    webui::Rect frame;    // none: nothing is on any screen
    bool hosted = true;   // a panel shows the item
    StatusItem::ClickHandler clicked;
    std::vector<std::shared_ptr<menu::AppMenu>> poppedUpMenus;
};

class HeadlessStatusItem final : public StatusItem {
public:
    explicit HeadlessStatusItem(std::shared_ptr<HeadlessStatusItemState> state) : s_(std::move(state)) {}
    void setImage(const std::string& name) override;
    void setAccessibilityLabel(const std::string& label) override { s_->label = label; }
    void setVisible(bool visible) override;
    bool isVisible() const override { return s_->visible; }
    bool isHostedByPanel() const override { return s_->hosted; }
    webui::Rect globalRect() const override { return s_->frame; }
    void setClickHandler(ClickHandler handler) override { s_->clicked = std::move(handler); }
    void popUpMenu(std::shared_ptr<menu::AppMenu> menu) override { s_->poppedUpMenus.push_back(std::move(menu)); }

private:
    std::shared_ptr<HeadlessStatusItemState> s_;
};

// The status area of a program that runs without a display: one recorded item.
class HeadlessStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> makeStatusItem() override;
    double thickness() const override { return 24; }

    const std::shared_ptr<HeadlessStatusItemState>& state() const { return state_; }
    int itemsMade() const { return itemsMade_; }

private:
    std::shared_ptr<HeadlessStatusItemState> state_ = std::make_shared<HeadlessStatusItemState>();
    int itemsMade_ = 0;
};

}  // namespace tessiva::app::statusitem
