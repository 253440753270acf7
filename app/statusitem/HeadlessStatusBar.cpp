/*
 * Records what a status item is told in a state shared with its bar, logging image and visibility
 * only when they change.
 */
#include "app/statusitem/HeadlessStatusBar.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app::statusitem {

void HeadlessStatusItem::setImage(const std::string& name) {
    if (s_->image != name) LogDebug(fmt::format("Status item image: {}", name));
    s_->image = name;
}

void HeadlessStatusItem::setVisible(bool visible) {
    if (s_->visible != visible) LogDebug(fmt::format("Status item visible: {}", visible ? "true" : "false"));
    s_->visible = visible;
}

std::unique_ptr<StatusItem> HeadlessStatusBar::makeStatusItem() {
    // The state is reset in place, so pointers from `state()` stay valid and earlier items share
    // the new state.
    ++itemsMade_;
    *state_ = HeadlessStatusItemState{};
    return std::make_unique<HeadlessStatusItem>(state_);
}

}  // namespace tessiva::app::statusitem
