/*
 * Keeps the counters, texts, cancel flag and attached objects of one piece of work behind a single
 * mutex per progress. Children point to their parent through a weak pointer, so a child does not
 * keep its parent alive, and cancellation is found by walking up these links when someone asks.
 * The mutex is not recursive: a method holding it must not call another that locks the same
 * progress.
 */
#include "shared/progress/Progress.h"

namespace tessiva {

int64_t Progress::totalUnitCount() const {
    std::lock_guard guard(mutex_);
    return total_;
}

int64_t Progress::completedUnitCount() const {
    std::lock_guard guard(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(int64_t count) {
    std::lock_guard guard(mutex_);
    completed_ = count;
}

double Progress::fractionCompleted() const {
    std::lock_guard guard(mutex_);
    // A total of zero or less gives 0.0 instead of a division by zero. The result is not capped:
    // 15 of 10 units gives 1.5.
    return total_ > 0 ? static_cast<double>(completed_) / static_cast<double>(total_) : 0.0;
}

std::any Progress::userInfoObject(const std::string& key) const {
    std::lock_guard guard(mutex_);
    const auto found = userInfo_.find(key);
    return found == userInfo_.end() ? std::any() : found->second;
}

void Progress::setUserInfoObject(const std::string& key, std::any value) {
    std::lock_guard guard(mutex_);
    userInfo_[key] = std::move(value);
}

std::shared_ptr<UndoManager> Progress::undoManager() {
    // One lock for every progress: the test and the creation are one step.
    static std::mutex creation;
    // Cannot be mutex_, because userInfoObject and setUserInfoObject below each lock that
    // themselves.
    std::lock_guard once(creation);
    const std::string key(kUndoManagerUserInfoKey);
    const std::any stored = userInfoObject(key);
    // The pointer form of any_cast gives null for a missing value or one of another type instead
    // of throwing, and a stored null manager is refused as well; all three lead to a new manager.
    if (const auto* existing = std::any_cast<std::shared_ptr<UndoManager>>(&stored); existing && *existing) {
        return *existing;
    }
    auto manager = std::make_shared<UndoManager>();
    setUserInfoObject(key, manager);
    return manager;
}

void Progress::cancel() {
    std::lock_guard guard(mutex_);
    cancelled_ = true;
}

bool Progress::isCancelled() const {
    std::shared_ptr<Progress> up;
    {
        std::lock_guard guard(mutex_);
        if (cancelled_) return true;
        // Holding the parent strongly keeps it alive for the question below, which is asked after
        // this lock is released. No two progress locks are thus held at once, however long the
        // chain.
        up = parent_.lock();
    }
    return up && up->isCancelled();
}

std::string Progress::kind() const {
    std::lock_guard guard(mutex_);
    return kind_;
}

void Progress::setKind(std::string kind) {
    std::lock_guard guard(mutex_);
    kind_ = std::move(kind);
}

std::string Progress::localizedDescription() const {
    std::lock_guard guard(mutex_);
    return description_;
}

void Progress::setLocalizedDescription(std::string text) {
    std::lock_guard guard(mutex_);
    description_ = std::move(text);
}

void Progress::addChild(const std::shared_ptr<Progress>& child, int64_t pendingUnitCount) {
    // A progress that were its own parent would make isCancelled recurse without end.
    if (!child || child.get() == this) return;
    // Only the child changes, so only its mutex is taken; adding it to another parent later
    // replaces the link and the unit count.
    std::lock_guard guard(child->mutex_);
    child->parent_ = weak_from_this();
    child->pendingInParent_ = pendingUnitCount;
}

std::shared_ptr<Progress> Progress::parent() const {
    std::lock_guard guard(mutex_);
    return parent_.lock();
}

int64_t Progress::pendingUnitCountInParent() const {
    std::lock_guard guard(mutex_);
    return pendingInParent_;
}

}  // namespace tessiva
