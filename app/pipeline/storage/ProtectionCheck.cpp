/*
 * Collects one sentence for each protection problem found, first for the content blockers'
 * compiled filters and then for the advanced-blocking engine. An empty result means that none of
 * these checks found anything. The check also acts on the host, since it puts back filters that
 * were kept aside.
 */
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
        // Protection back on: the filter kept while it was off is no problem.
        host.restoreFilterKeptAside(identifier);
        // This must follow the restore above, or a filter still kept aside could be reported as
        // missing.
        if (!host.isCompiledFromRuleFile(identifier)) {
            problems.push_back("the compiled " + std::string(rawValue(type)) + " blocker (" + identifier +
                               ") is missing or was not compiled from its present rule file");
        }
    }
    // The files are checked for damage only once an engine has loaded, so the engine adds at most
    // one sentence.
    if (!engine.hasEngine()) {
        problems.push_back("the advanced-blocking engine in " + engine.baseURL().string() + " cannot be loaded");
    } else if (auto damage = engine.filesDamage()) {
        problems.push_back("the advanced-blocking engine in " + engine.baseURL().string() + " is damaged: " + *damage);
    }
    return problems;
}

}  // namespace tessiva::app
