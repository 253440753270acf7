#pragma once

// The filter-list manager client over the bundled framework library; the including
// test program defines TESSIVA_FLM_LIBRARY as the library's path.
#include <filesystem>
#include <memory>
#include <string>

#include "flm/client/FLM.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::app::test_fakes {

// `files`: the file steps of the database's transactions, for tests that make one fail.
inline std::shared_ptr<flm::FLM> libraryManager(const std::filesystem::path& databaseFolder, const std::string& shipped,
                                                const std::string& metadataUrl,
                                                std::shared_ptr<runtime::ManualClock> clock,
                                                flm::FileOperations files = flm::FileOperations::real()) {
    flm::FLM::Config cfg;
    cfg.dbDirPath = databaseFolder.string();
    cfg.defaultDbDirPath = shipped;
    cfg.metadataUrl = metadataUrl;
    cfg.locale = "en";
    cfg.autoLiftUpDatabase = true;
    cfg.filtersCompilationPolicyConstants = {"brakvel_ext_safari"};
    cfg.appName = "Tessiva";
    cfg.version = "3.0";
    flm::FLM::Environment env;
    env.loadFramework = [] { return flm::FrameworkLibrary::load(TESSIVA_FLM_LIBRARY); };
    env.clock = std::move(clock);
    env.files = std::move(files);
    return std::make_shared<flm::FLM>(cfg, std::weak_ptr<flm::FLMDelegate>{}, env);
}

}  // namespace tessiva::app::test_fakes
