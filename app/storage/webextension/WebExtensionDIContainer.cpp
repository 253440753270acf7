/*
 * Builds the process's one advanced-blocking engine the first time shared() is called. The folder
 * comes from the shared storage container, which is therefore set up first, and the rule parser is
 * tied to the detected Safari version.
 */
#include "app/storage/webextension/WebExtensionDIContainer.h"

#include <fmt/format.h>

#include "app/storage/containers/SharedDIContainer.h"
#include "app/storage/support/FatalError.h"
#include "converter/SafariVersion.h"
#include "engine/ConverterRuleParser.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

std::shared_ptr<engine::WebExtension> createEngine() {
    const auto folder = SharedDIContainer::shared().filtersStorage->originDir();
    auto parser = std::make_shared<const engine::ConverterRuleParser>(converter::SafariVersion::autodetect());
    try {
        return std::make_shared<engine::WebExtension>(folder, std::move(parser));
    } catch (const std::exception& e) {
        LogError(fmt::format("[FATAL] Failed to create advanced filter engine: {}", e.what()));
        // fatalError does not return, so a caller gets either a working engine or no process at
        // all, not a null pointer.
        fatalError(fmt::format("Failed to create advanced filter engine: {}", e.what()));
    }
}

}  // namespace

WebExtensionDIContainer::WebExtensionDIContainer() : webExtension(createEngine()) {}

WebExtensionDIContainer& WebExtensionDIContainer::shared() {
    // Initialisation of a local static is thread-safe: concurrent first callers wait for one
    // construction.
    static WebExtensionDIContainer container;
    return container;
}

}  // namespace tessiva::app
