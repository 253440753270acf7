/*
 * Replaces file import and export with a list of the requested operations, so tests touch no disk.
 * Each method writes its entry first; the two exports and the user rules import then call check(),
 * which lets a test make them fail after being recorded.
 */
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/ports/ImportExportService.h"

namespace tessiva::app::services::testing {

class FakeImportExport final : public ImportExportService {
public:
    std::string importText;
    // Stays set until the test clears it, and has no effect on fetchSettingsForImport() or
    // importSettings().
    bool fail = false;
    std::vector<std::string> calls;

    runtime::Task<void> exportSettings(std::string path) override {
        calls.push_back("exportSettings " + path);
        check();
        co_return;
    }
    runtime::Task<void> fetchSettingsForImport(std::string path) override {
        calls.push_back("fetchSettingsForImport " + path);
        co_return;
    }
    runtime::Task<void> importSettings(ImportMode mode) override {
        calls.push_back("importSettings " + std::to_string(static_cast<int>(mode)));
        co_return;
    }
    runtime::Task<void> exportUserRules(std::string text, std::string path) override {
        // The entry holds the length of the text, not the text itself: "abc" is recorded as 3
        // after the path.
        calls.push_back("exportUserRules " + path + " " + std::to_string(text.size()));
        check();
        co_return;
    }
    runtime::Task<std::string> importUserRules(std::string path) override {
        calls.push_back("importUserRules " + path);
        check();
        co_return importText;
    }

private:
    void check() const {
        if (fail) throw std::runtime_error("disk full");
    }
};

}  // namespace tessiva::app::services::testing
