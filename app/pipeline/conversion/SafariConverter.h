#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "app/pipeline/conversion/AdvancedRulesBuilder.h"
#include "app/pipeline/conversion/ConversionTypes.h"
#include "app/pipeline/conversion/FiltersConverter.h"
#include "app/pipeline/conversion/RuleGrouping.h"
#include "app/pipeline/conversion/RunProgress.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "flm/client/FLMModel.h"
#include "platform/runtime/AsyncStream.h"

namespace tessiva::app {

class SafariConverter {
public:
    virtual ~SafariConverter() = default;
    // Returns at once; the work runs in tasks of its own and stops saving and building
    // once `progress` is cancelled. The stream gives one result per content blocker as
    // each finishes, then the `advanced` result, then ends.
    virtual runtime::AsyncStream<SafariConversionResult> convertRulesAndSave(
        std::vector<flm::ActiveFilterInfo> filters, bool advanced, std::shared_ptr<RunProgress> progress) = 0;
};

// Groups the active rules into the six blockers, converts and saves every blocker
// concurrently (blockers given the same lines share one conversion), then builds the advanced-blocking engine from the advanced rules of
// all blockers. A blocker without rules is converted too: its file then holds the
// converter's rule that does nothing, so a blocker whose last filter was switched off
// stops blocking once it is reloaded.
class SafariConverterImpl final : public SafariConverter, public std::enable_shared_from_this<SafariConverterImpl> {
public:
    SafariConverterImpl(std::shared_ptr<FiltersConverter> filtersConverter,
                        std::shared_ptr<SafariFiltersStorage> storage,
                        std::shared_ptr<AdvancedRulesBuilder> webExtension, GroupingIds ids,
                        std::weak_ptr<ConversionStateDelegate> delegate = {});

    void setDelegate(std::weak_ptr<ConversionStateDelegate> delegate);

    runtime::AsyncStream<SafariConversionResult> convertRulesAndSave(std::vector<flm::ActiveFilterInfo> filters,
                                                                     bool advanced,
                                                                     std::shared_ptr<RunProgress> progress) override;

private:
    static runtime::Task<void> collect(std::shared_ptr<SafariConverterImpl> self,
                                       std::vector<flm::ActiveFilterInfo> filters,
                                       std::shared_ptr<RunProgress> progress,
                                       runtime::AsyncStream<SafariConversionResult> outer);
    static runtime::Task<void> convertAndSaveGroups(std::shared_ptr<SafariConverterImpl> self, BlockerRules groups,
                                                    std::shared_ptr<RunProgress> progress,
                                                    runtime::AsyncStream<SafariConversionResult> inner);
    // Converts the lines once and saves the result for each of `types`, which were all
    // given these lines.
    static runtime::Task<std::vector<SafariConversionResult>> convertAndSave(std::shared_ptr<SafariConverterImpl> self,
                                                                            std::vector<SafariBlockerType> types,
                                                                            std::vector<std::string> rules,
                                                                            std::shared_ptr<RunProgress> progress);
    std::vector<SafariConversionResult> convertAndSaveNow(const std::vector<SafariBlockerType>& types,
                                                          const std::vector<std::string>& rules,
                                                          const RunProgress& progress);
    SafariConversionResult save(SafariBlockerType type, const converter::ConversionResult& converted,
                                const RunProgress& progress);
    SafariConversionResult buildAdvanced(const std::string& rulesText, const ConversionInfo& totals);
    static void logConversionResult(const SafariConversionResult& result);
    std::shared_ptr<ConversionStateDelegate> delegate();

    std::shared_ptr<FiltersConverter> filtersConverter_;
    std::shared_ptr<SafariFiltersStorage> storage_;
    std::shared_ptr<AdvancedRulesBuilder> webExtension_;
    GroupingIds ids_;
    std::mutex delegateMutex_;
    std::weak_ptr<ConversionStateDelegate> delegate_;
};

}  // namespace tessiva::app
