#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "app/settingsexchange/model/ExchangeError.h"
#include "app/settingsexchange/model/ExchangeManifest.h"
#include "app/settingsexchange/services/ExchangeSettingsServices.h"
#include "platform/preferences/UserDefaults.h"
#include "shared/progress/Progress.h"

namespace tessiva::app {

class SettingsExportError final : public ExchangeError {
public:
    enum class Case { createExportFolder, invalidFilename, compress, createFile, fatal };
    explicit SettingsExportError(Case c, std::string detail = {});
    Case kind() const { return case_; }

private:
    Case case_;
};

// Where the export reads the preferences and makes its temporary folder.
struct SettingsExportEnvironment {
    // The store whose persistent domains are read by name.
    std::shared_ptr<platform::UserDefaults> defaults;
    std::string appDomain;  // the main application's own domain
    std::shared_ptr<platform::UserDefaults> groupSuite;
    // Makes a fresh, empty build folder.
    std::function<std::filesystem::path()> createBuildFolder;
};

// The destination, or the error that ended the export.
using SettingsExportResult = std::variant<std::filesystem::path, std::exception_ptr>;

class SettingsExportProtocol {
public:
    virtual ~SettingsExportProtocol() = default;
    virtual runtime::Task<SettingsExportResult> exportTo(std::filesystem::path destination,
                                                         std::shared_ptr<Progress> parent) = 0;
};

// Writes the preferences and the filters into a settings archive at the destination.
class SettingsExport final : public SettingsExportProtocol {
public:
    SettingsExport(std::shared_ptr<SettingsExportApiService> apiService, SettingsExportEnvironment environment);

    // Never throws: the result holds the error. An existing destination is never replaced.
    runtime::Task<SettingsExportResult> exportTo(std::filesystem::path destination,
                                                 std::shared_ptr<Progress> parent) override;

    // The item file: into `url` itself, or into `url`/<kind>.json when it is a folder.
    static void save(const ExchangeSettingsModelManifest& manifest, const Json& payload,
                     const std::filesystem::path& url, bool isFolderUrl, const Progress* progress);

private:
    runtime::Task<void> work(std::filesystem::path destination, std::filesystem::path buildFolder,
                             std::shared_ptr<Progress> progress);
    void preferences(const std::filesystem::path& folder, const Progress* progress);
    runtime::Task<void> blockingFilters(std::filesystem::path folder, std::shared_ptr<Progress> progress);

    std::shared_ptr<SettingsExportApiService> apiService_;
    SettingsExportEnvironment env_;
};

// Places `archive` at `destination` without replacing anything there: a rename, else
// (another file system) a copy beside the destination linked into place. The archive
// is gone afterwards whatever the outcome; throws std::filesystem::filesystem_error.
void moveArchiveToDestination(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace tessiva::app
