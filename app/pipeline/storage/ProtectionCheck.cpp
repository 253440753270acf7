#include "app/pipeline/storage/ProtectionCheck.h"

#include "app/storage/blockers/SafariBlockerType.h"
#include "engine/WebExtension.h"
#include "platform/contentblocker/ContentBlockerHost.h"

namespace tessiva::app {

std::vector<std::string> protectionProblems(const platform::ContentBlockerHost& host, engine::WebExtension& engine) {
    std::vector<std::string> problems;
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        const std::string identifier(bundleIdentifier(type));
        if (!host.isCompiledFromRuleFile(identifier)) {
            problems.push_back("the compiled " + std::string(rawValue(type)) + " blocker (" + identifier +
                               ") is missing or was not compiled from its present rule file");
        }
    }
    if (!engine.hasEngine()) {
        problems.push_back("the advanced-blocking engine in " + engine.baseURL().string() + " cannot be loaded");
    }
    return problems;
}

}  // namespace tessiva::app
