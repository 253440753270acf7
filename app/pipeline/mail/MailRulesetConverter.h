#pragma once

#include <memory>

#include "app/pipeline/mail/MailRuleset.h"
#include "converter/ContentBlockerConverter.h"

namespace tessiva::app {

// Converts the Mail rules with the rule converter (no advanced rules, no size budget)
// and stores the content-blocker JSON.
class MailRulesetConverter final : public MailRulesetConverting {
public:
    MailRulesetConverter(std::shared_ptr<converter::ContentBlockerConverter> converter,
                         std::shared_ptr<MailRulesetStorage> storage)
        : converter_(std::move(converter)), storage_(std::move(storage)) {}

    runtime::Task<MailRulesetConversionResult> convert(std::vector<std::string> filterRules,
                                                       std::vector<std::string> userRules) override;
    runtime::Task<MailRulesetConversionResult> writeEmptyRuleset(MailRulesetConversionOutcome outcome) override;

private:
    std::shared_ptr<converter::ContentBlockerConverter> converter_;
    std::shared_ptr<MailRulesetStorage> storage_;
};

}  // namespace tessiva::app
