#pragma once

#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

enum class ImportMode { full, withoutAnnoyance, cancel };

// Settings archives and user-rules files. Paths given here are already resolved and
// allowed; failures are thrown.
class ImportExportService {
public:
    virtual ~ImportExportService() = default;
    virtual runtime::Task<void> exportSettings(std::string path) = 0;
    // What the file holds reaches the pages through the import state.
    virtual runtime::Task<void> fetchSettingsForImport(std::string path) = 0;
    virtual runtime::Task<void> importSettings(ImportMode mode) = 0;
    virtual runtime::Task<void> exportUserRules(std::string text, std::string path) = 0;
    virtual runtime::Task<std::string> importUserRules(std::string path) = 0;
};

}  // namespace tessiva::app::services
