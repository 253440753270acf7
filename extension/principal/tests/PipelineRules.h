#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/pipeline/conversion/SafariConverter.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "app/storage/folders/FileStorage.h"
#include "converter/ContentBlockerConverter.h"
#include "engine/ConverterRuleParser.h"
#include "engine/WebExtension.h"

namespace tessiva::extension::testing {

inline runtime::Task<void> drainConversion(runtime::AsyncStream<app::SafariConversionResult> results) {
    for (;;) {
        auto result = co_await results.next();
        if (!result) break;
    }
}

// Runs the main application's conversion over the enabled `filters` into the group
// container under `home`: the six blockers' rule files and the advanced-blocking
// engine's files.
inline void convertFiltersIntoGroup(const std::filesystem::path& home, std::vector<flm::ActiveFilterInfo> filters) {
    auto files = std::make_shared<app::FiltersStorageImpl>(std::make_shared<app::GroupFolderFileServiceImpl>(
        std::make_shared<app::TSFileManagerImpl>(home / "group")));
    auto storage = std::make_shared<app::SafariFiltersStorageImpl>(files);
    const auto version = converter::SafariVersion::autodetect();
    auto engine = std::make_shared<engine::WebExtension>(files->originDir(),
                                                         std::make_shared<engine::ConverterRuleParser>(version));
    auto converter = std::make_shared<app::SafariConverterImpl>(
        std::make_shared<app::FiltersConverterImpl>(std::make_shared<converter::ContentBlockerConverter>(), version),
        storage, std::make_shared<app::WebExtensionRulesBuilder>(engine), app::GroupingIds{-1, -1, 0});
    auto stream = converter->convertRulesAndSave(std::move(filters), true, std::make_shared<app::RunProgress>(4));
    runtime::blockOn(runtime::poolExecutor(), drainConversion(std::move(stream)));
}

// The same for `rules` as one trusted filter of the ad-blocking group.
inline void convertIntoGroup(const std::filesystem::path& home, std::vector<std::string> rules) {
    convertFiltersIntoGroup(home, {{2, 1, std::move(rules), true}});
}

}  // namespace tessiva::extension::testing
