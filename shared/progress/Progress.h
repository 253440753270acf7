#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shared/progress/UndoManager.h"

namespace tessiva {

// Reports the progress of a piece of work and carries what travels with it.
class Progress : public std::enable_shared_from_this<Progress> {
public:
    static constexpr std::string_view kUndoManagerUserInfoKey = "undoManagerUserInfoKey";

    explicit Progress(int64_t totalUnitCount = 0) : total_(totalUnitCount) {}

    int64_t totalUnitCount() const;
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t count);
    double fractionCompleted() const;

    std::any userInfoObject(const std::string& key) const;
    void setUserInfoObject(const std::string& key, std::any value);

    // The undo manager of this progress, made on first use; every caller on any thread
    // gets the same one. Something else stored under its key is replaced.
    std::shared_ptr<UndoManager> undoManager();

    // Cancellation is cooperative: the work asks. A cancelled parent cancels its children.
    void cancel();
    bool isCancelled() const;

    std::string kind() const;
    void setKind(std::string kind);
    std::string localizedDescription() const;
    void setLocalizedDescription(std::string text);

    // Makes `child` a part of this progress worth `pendingUnitCount` of its units.
    void addChild(const std::shared_ptr<Progress>& child, int64_t pendingUnitCount);
    std::shared_ptr<Progress> parent() const;
    int64_t pendingUnitCountInParent() const;

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::string kind_;
    std::string description_;
    std::weak_ptr<Progress> parent_;
    int64_t pendingInParent_ = 0;
    int64_t total_;
    int64_t completed_ = 0;
    std::map<std::string, std::any> userInfo_;
};

}  // namespace tessiva
