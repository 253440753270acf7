/*
 * Joins the two rule lists, converts them off the calling thread and hands the JSON to the
 * storage; the counts and the storage's answer travel back in one result. writeEmptyRuleset()
 * skips the converter and leaves all counts at 0.
 */
#include "app/pipeline/mail/MailRulesetConverter.h"

namespace tessiva::app {

runtime::Task<MailRulesetConversionResult> MailRulesetConverter::convert(std::vector<std::string> filterRules,
                                                                         std::vector<std::string> userRules) {
    std::vector<std::string> rules = std::move(filterRules);
    rules.insert(rules.end(), std::make_move_iterator(userRules.begin()), std::make_move_iterator(userRules.end()));
    // The lambda gets its own shared_ptr rather than this, so the work on the pool does not depend
    // on this object's lifetime.
    auto converter = converter_;
    // Conversion is long work: it runs on the blocking pool.
    runtime::Task<converter::ConversionResult> work =
        runtime::offload<converter::ConversionResult>([converter, rules = std::move(rules)] {
            return converter->convertArray(rules, converter::SafariVersion::autodetect(), false, std::nullopt);
        });
    const converter::ConversionResult conversion = co_await std::move(work);
    runtime::Task<bool> save = storage_->saveRuleset(conversion.safariRulesJSON);
    const bool written = co_await std::move(save);
    MailRulesetConversionResult result;
    // populated means that a conversion ran: it is set even when the save failed, which shows in
    // the written field.
    result.outcome = MailRulesetConversionOutcome::populated;
    result.converterErrors = conversion.errorsCount;
    result.written = written;
    result.sourceRulesCount = conversion.sourceRulesCount;
    result.jsonEntriesCount = conversion.safariRulesCount;
    result.discardedRules = conversion.discardedSafariRules;
    co_return result;
}

runtime::Task<MailRulesetConversionResult> MailRulesetConverter::writeEmptyRuleset(
    MailRulesetConversionOutcome outcome) {
    runtime::Task<bool> save = storage_->saveRuleset("[]");
    MailRulesetConversionResult result;
    result.outcome = outcome;
    result.written = co_await std::move(save);
    co_return result;
}

}  // namespace tessiva::app
