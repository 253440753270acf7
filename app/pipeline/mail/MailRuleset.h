#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/pipeline/state/BlockerState.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// The Mail blocker's extension and its ruleset file in the converted-filters folder.
inline constexpr const char* kMailBlockerBundleIdentifier = "com.brakvel.safari.Brakvel.BlockerMail";
inline constexpr const char* kMailRulesetFileName = "blocking-content-rules-mail";
inline constexpr const char* kMailRulesetFileExtension = "json";
// The filter whose rules are meant for Mail.
inline constexpr int64_t kMailFilterId = 25;

struct MailRulesetConversionResult {
    MailRulesetConversionOutcome outcome = MailRulesetConversionOutcome::disabled;
    int64_t converterErrors = 0;
    bool written = false;
    int64_t sourceRulesCount = 0;
    int64_t jsonEntriesCount = 0;
    int64_t discardedRules = 0;
};

// Builds and stores the Mail ruleset.
class MailRulesetConverting {
public:
    virtual ~MailRulesetConverting() = default;
    virtual runtime::Task<MailRulesetConversionResult> convert(std::vector<std::string> filterRules,
                                                               std::vector<std::string> userRules) = 0;
    // Writes "[]": the blocker blocks nothing.
    virtual runtime::Task<MailRulesetConversionResult> writeEmptyRuleset(MailRulesetConversionOutcome outcome) = 0;
};

// The rules meant for Mail.
class MailRuleProvider {
public:
    virtual ~MailRuleProvider() = default;
    // Every rule of the Mail filter, disabled ones included.
    virtual runtime::Task<std::vector<std::string>> mailFilterRules() = 0;
    virtual runtime::Task<std::vector<std::string>> enabledUserRules() = 0;
};

class MailRulesetStorage {
public:
    virtual ~MailRulesetStorage() = default;
    virtual runtime::Task<bool> saveRuleset(std::string bytes) = 0;
};

class MailExtensionReloader {
public:
    virtual ~MailExtensionReloader() = default;
    // Whether the Mail blocker reloaded; never throws.
    virtual runtime::Task<bool> reload() = 0;
};

// The status a run's result gives the Mail blocker.
MailExtension::Status mailStatus(const MailRulesetConversionResult& result);

}  // namespace tessiva::app
