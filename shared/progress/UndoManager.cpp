/*
 * Collects undo actions in an open list while a group is open and moves them onto a stack of
 * finished groups when the outermost group ends. One mutex guards both lists and the nesting
 * level.
 */
#include "shared/progress/UndoManager.h"

#include <algorithm>

namespace tessiva {

void UndoManager::beginUndoGrouping() {
    std::lock_guard guard(mutex_);
    ++level_;
}

void UndoManager::endUndoGrouping() {
    std::lock_guard guard(mutex_);
    if (level_ == 0) return;
    // Inner ends only lower the level, so nested groups merge into the outermost one. A group
    // without actions leaves no entry.
    if (--level_ == 0 && !open_.empty()) {
        groups_.push_back(std::move(open_));
        open_.clear();
    }
}

void UndoManager::registerUndo(Action action) {
    std::lock_guard guard(mutex_);
    if (level_ > 0) {
        open_.push_back(std::move(action));
    } else {
        groups_.push_back({std::move(action)});
    }
}

bool UndoManager::canUndo() const {
    std::lock_guard guard(mutex_);
    return !groups_.empty() || !open_.empty();
}

size_t UndoManager::groupingLevel() const {
    std::lock_guard guard(mutex_);
    return level_;
}

void UndoManager::undo() {
    std::vector<Action> group;
    {
        std::lock_guard guard(mutex_);
        if (level_ > 0 && !open_.empty()) {
            // Undoing inside an open group closes it first.
            level_ = 0;
            group = std::move(open_);
            open_.clear();
        } else if (!groups_.empty()) {
            group = std::move(groups_.back());
            groups_.pop_back();
        }
    }
    // Runs after the lock is released, so an action may itself call registerUndo or another method
    // here without deadlock.
    std::for_each(group.rbegin(), group.rend(), [](const Action& action) { action(); });
}

void UndoManager::removeAllActions() {
    std::lock_guard guard(mutex_);
    groups_.clear();
    open_.clear();
    level_ = 0;
}

}  // namespace tessiva
