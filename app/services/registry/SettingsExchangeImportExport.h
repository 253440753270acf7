#pragma once

#include <memory>

#include "app/services/ports/ImportExportService.h"
#include "app/settingsexchange/service/ImportExportService.h"

namespace tessiva::app::services {

// The services' import/export port over the settings exchange the locator builds: the
// same calls, with its read outcome turned back into a thrown error.
class SettingsExchangeImportExport final : public ImportExportService {
public:
    explicit SettingsExchangeImportExport(std::shared_ptr<app::ImportExportService> exchange)
        : exchange_(std::move(exchange)) {}

    runtime::Task<void> exportSettings(std::string path) override;
    runtime::Task<void> fetchSettingsForImport(std::string path) override;
    runtime::Task<void> importSettings(ImportMode mode) override;
    runtime::Task<void> exportUserRules(std::string text, std::string path) override;
    runtime::Task<std::string> importUserRules(std::string path) override;

private:
    std::shared_ptr<app::ImportExportService> exchange_;
};

}  // namespace tessiva::app::services
