#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flm/client/FLM.h"
#include "platform/contentblocker/ContentBlockerHost.h"

namespace tessiva::app {

// The user rule whose conversion alone gives `entry` (a content-blocker entry as JSON),
// as "the user rule \"<text>\"" (a text past 200 bytes cut short, its length given), or
// nothing when none of `userRules` does.
std::optional<std::string> userRuleGivingEntry(const std::string& entry, const std::vector<std::string>& userRules);

// From now on an entry WebKit refuses and the host leaves out is logged with the
// enabled user rule it came from, when one did: the rule the user has to mend.
void nameLeftOutEntriesByUserRules(platform::ContentBlockerHost& host, std::weak_ptr<flm::FLM> manager);

}  // namespace tessiva::app
