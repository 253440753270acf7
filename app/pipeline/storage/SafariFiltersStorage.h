#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"

namespace tessiva::app {

class SafariFiltersStorage {
public:
    virtual ~SafariFiltersStorage() = default;
    // The files that exist, in blocker order.
    virtual std::vector<std::filesystem::path> storedRulesFiles() = 0;
    // Every blocker's file exists, the engine's rules text included.
    virtual bool allRulesFilesExist() = 0;
    virtual bool saveRules(std::string_view data, SafariBlockerType type) = 0;
    // Removes the six content blockers' files; the engine folder is not touched.
    virtual void resetStorage() = 0;
    // After a failed save: puts back the file the last reset removed, so the blocker
    // keeps what it had. False when there is none to put back.
    virtual bool restorePreviousRules(SafariBlockerType /*type*/) { return false; }
};

// The rule file of each blocker, in the converted-filters folder of the group container.
class SafariFiltersStorageImpl final : public SafariFiltersStorage {
public:
    explicit SafariFiltersStorageImpl(std::shared_ptr<FileStorageProtocol> storage) : storage_(std::move(storage)) {}

    std::vector<std::filesystem::path> storedRulesFiles() override;
    bool allRulesFilesExist() override;
    // A successful save drops the previous file the reset set aside.
    bool saveRules(std::string_view data, SafariBlockerType type) override;
    // Sets each file aside instead of deleting it, until the next save of that blocker.
    void resetStorage() override;
    bool restorePreviousRules(SafariBlockerType type) override;

    std::filesystem::path ruleFile(SafariBlockerType type) const;
    std::filesystem::path previousRuleFile(SafariBlockerType type) const;

private:
    std::shared_ptr<FileStorageProtocol> storage_;
};

}  // namespace tessiva::app
