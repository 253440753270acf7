#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace tessiva {

// Undo actions, optionally gathered into groups that are undone as one. Thread-safe.
class UndoManager {
public:
    using Action = std::function<void()>;

    void beginUndoGrouping();
    void endUndoGrouping();
    // Adds to the open group, or as a group of its own when none is open.
    void registerUndo(Action action);
    bool canUndo() const;
    size_t groupingLevel() const;
    // Runs the newest group's actions, newest first.
    void undo();
    void removeAllActions();

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<Action>> groups_;
    std::vector<Action> open_;
    size_t level_ = 0;
};

}  // namespace tessiva
