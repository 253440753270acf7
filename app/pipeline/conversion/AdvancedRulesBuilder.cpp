/*
 * Hands the advanced rules text to the engine and logs what the build report says was skipped: one
 * warning with the number of overlong rules, and one error for each scriptlet rule that could not
 * be read.
 */
#include "app/pipeline/conversion/AdvancedRulesBuilder.h"

#include "engine/WebExtension.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

void WebExtensionRulesBuilder::buildFilterEngine(const std::string& rules) {
    engine::WebExtension::BuildReport report;
    webExtension_->buildFilterEngine(rules, &report);
    if (report.skippedTooLong > 0) {
        LogWarn("[Safari] advanced rules too long for the engine, skipped: " + std::to_string(report.skippedTooLong));
    }
    for (const auto& rule : report.unreadableScriptlets)
        LogError("[Safari] scriptlet rule the engine cannot read, skipped: " + rule);
}

}  // namespace tessiva::app
