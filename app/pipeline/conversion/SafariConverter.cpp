#include "app/pipeline/conversion/SafariConverter.h"

#include <fmt/format.h>
#include <malloc.h>
#include <tsl/ordered_set.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <unordered_set>

#include "app/core/timing/Elapsed.h"
#include "app/pipeline/conversion/RuleInLog.h"
#include "converter/PatternCost.h"
#include "converter/StringUtils.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Utf8.h"

namespace tessiva::app {
namespace {

using converter::ContentBlockerType;

SafariConversionResult failure(SafariBlockerType type, BlockerConversionError::Kind kind, std::string cause = {}) {
    return SafariConversionResult{type, BlockerConversionError{kind, std::move(cause)}};
}

void addCounts(ConversionInfo& totals, const ConversionInfo& info) {
    totals.sourceRulesCount += info.sourceRulesCount;
    totals.sourceSafariCompatibleRulesCount += info.sourceSafariCompatibleRulesCount;
    totals.safariRulesCount += info.safariRulesCount;
    totals.advancedRulesCount += info.advancedRulesCount;
    totals.discardedSafariRules += info.discardedSafariRules;
    totals.errorsCount += info.errorsCount;
}

void addAdvancedLines(tsl::ordered_set<std::string>& lines, const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string joinLines(const tsl::ordered_set<std::string>& lines) {
    size_t size = 0;
    for (const auto& line : lines) size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Gives back to the system the pages a finished stage freed. The stages run on different
// threads, whose allocator arenas do not share free memory: without this, what the
// active rules and each blocker's conversion held would stay resident beside the next
// stage's own.
void returnFreedMemory() { ::malloc_trim(0); }

// Runs one conversion and hands its results, one per blocker it served, to the
// collecting task.
runtime::Task<void> reportResults(runtime::Task<std::vector<SafariConversionResult>> work,
                                  runtime::AsyncStream<SafariConversionResult> done) {
    auto results = co_await std::move(work);
    for (auto& result : results) done.send(std::move(result));
}

// The blockers that were given the same lines, in the order of the first of each. The
// conversion depends on nothing but the lines, so each set is converted once: without a
// list of their own the six blockers all hold just the user rules, and converting those
// six times cost six times the time and the memory.
std::vector<std::pair<std::vector<SafariBlockerType>, std::vector<std::string>>> sameRules(BlockerRules groups) {
    std::vector<std::pair<std::vector<SafariBlockerType>, std::vector<std::string>>> sets;
    for (auto& [type, rules] : groups) {
        const auto same = std::find_if(sets.begin(), sets.end(), [&](const auto& set) { return set.second == rules; });
        if (same != sets.end()) {
            same->first.push_back(safariBlockerType(type));
        } else {
            sets.emplace_back(std::vector<SafariBlockerType>{safariBlockerType(type)}, std::move(rules));
        }
    }
    return sets;
}

std::unordered_set<std::string> userRuleTexts(const std::vector<flm::ActiveFilterInfo>& filters, int64_t userRulesId) {
    std::unordered_set<std::string> texts;
    for (const auto& filter : filters) {
        if (filter.filterId != userRulesId) continue;
        // The converter names a refused line as it read it: trimmed.
        for (const auto& rule : filter.rules) texts.emplace(converter::trimWhitespace(rule));
    }
    return texts;
}

}  // namespace

// Each refused user rule of a run once, in the order first seen, however many blockers
// refused it (the user rules go to all of them), and each rule converted without some
// of its domains. Outside the anonymous namespace: a coroutine frame holds one.
class SafariRunRefusedRules {
public:
    explicit SafariRunRefusedRules(std::unordered_set<std::string> userRules) : userRules_(std::move(userRules)) {}

    void add(const std::vector<converter::RefusedRule>& refused) {
        for (const auto& rule : refused) {
            if (!seen_.insert(rule.ruleText).second) continue;
            if (userRules_.count(rule.ruleText))
                userRefused_.push_back(rule);
            else if (rule.reason.starts_with(converter::PatternCost::kRefusalStart))
                listRefused_.push_back(rule);
        }
    }

    void add(const std::vector<converter::RuleWithDomainsLeftOut>& amended) {
        for (const auto& rule : amended)
            if (amendedSeen_.insert(rule.ruleText).second) amended_.push_back(rule);
    }

    // Names each rule converted without a domain, list rules too: the rest of it works,
    // and whoever keeps the list should learn which domain did not.
    void logDomainsLeftOut() const {
        for (const auto& rule : amended_)
            LogWarn(fmt::format("[Safari] malformed domain left out of rule: {} ({})", ruleInLog(rule.ruleText),
                                fmt::join(rule.domains, ", ")));
    }

    // Names each refused user rule: the user typed it and should learn why it does nothing.
    // Of a list's refused rules, only those WebKit could not compile in time are named:
    // they are rare, and would have held every blocker.
    void logRefusedRules() const {
        for (const auto& rule : userRefused_)
            LogWarn(fmt::format("[Safari] user rule not converted: {} ({})", ruleInLog(rule.ruleText), rule.reason));
        for (const auto& rule : listRefused_)
            LogWarn(fmt::format("[Safari] list rule not converted: {} ({})", ruleInLog(rule.ruleText), rule.reason));
    }

private:
    std::unordered_set<std::string> userRules_;
    std::unordered_set<std::string> seen_;
    std::vector<converter::RefusedRule> userRefused_;
    std::vector<converter::RefusedRule> listRefused_;
    std::unordered_set<std::string> amendedSeen_;
    std::vector<converter::RuleWithDomainsLeftOut> amended_;
};

SafariConverterImpl::SafariConverterImpl(std::shared_ptr<FiltersConverter> filtersConverter,
                                         std::shared_ptr<SafariFiltersStorage> storage,
                                         std::shared_ptr<AdvancedRulesBuilder> webExtension, GroupingIds ids,
                                         std::weak_ptr<ConversionStateDelegate> delegate)
    : filtersConverter_(std::move(filtersConverter)),
      storage_(std::move(storage)),
      webExtension_(std::move(webExtension)),
      ids_(ids),
      delegate_(std::move(delegate)) {}

void SafariConverterImpl::setDelegate(std::weak_ptr<ConversionStateDelegate> delegate) {
    std::lock_guard guard(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ConversionStateDelegate> SafariConverterImpl::delegate() {
    std::lock_guard guard(delegateMutex_);
    return delegate_.lock();
}

runtime::AsyncStream<SafariConversionResult> SafariConverterImpl::convertRulesAndSave(
    std::vector<flm::ActiveFilterInfo> filters, bool /*advanced: the engine is always built*/,
    std::shared_ptr<RunProgress> progress) {
    runtime::AsyncStream<SafariConversionResult> outer;
    runtime::spawn(runtime::poolExecutor(), collect(shared_from_this(), std::move(filters), progress, outer),
                   [outer](std::exception_ptr error) {
                       if (error) runtime::reportUnhandledException(error, "SafariConverter");
                       outer.finish();  // a reader never waits for a stream nobody feeds
                   });
    return outer;
}

runtime::Task<void> SafariConverterImpl::collect(std::shared_ptr<SafariConverterImpl> self,
                                                 std::vector<flm::ActiveFilterInfo> filters,
                                                 std::shared_ptr<RunProgress> progress,
                                                 runtime::AsyncStream<SafariConversionResult> outer) {
    const GroupingIds ids = self->ids_;
    SafariRunRefusedRules refused(userRuleTexts(filters, ids.userRulesId));
    std::function<BlockerRules()> grouping = [&filters, ids] { return groupActiveRules(filters, ids); };
    auto groups = co_await runtime::offload<BlockerRules>(std::move(grouping));
    filters.clear();
    filters.shrink_to_fit();
    returnFreedMemory();

    runtime::AsyncStream<SafariConversionResult> inner;
    runtime::spawn(runtime::poolExecutor(), convertAndSaveGroups(self, std::move(groups), progress, inner),
                   [inner](std::exception_ptr error) {
                       if (error) runtime::reportUnhandledException(error, "SafariConverter");
                       inner.finish();
                   });

    ConversionInfo totals;
    tsl::ordered_set<std::string> advancedLines;
    std::vector<std::string> failed;
    for (;;) {
        auto element = co_await inner.next();
        if (!element) break;
        outer.send(*element);
        if (auto* error = std::get_if<BlockerConversionError>(&element->conversionInfo)) {
            const auto text = fmt::format("Can't convert rules for {}: {}", rawValue(element->blockerType),
                                          error->description());
            // A cancelled run is no failure: a newer one took over.
            if (error->kind == BlockerConversionError::Kind::cancelled) {
                LogInfo(text);
            } else {
                LogError(text);
                failed.emplace_back(rawValue(element->blockerType));
            }
            continue;
        }
        const auto& info = std::get<ConversionInfo>(element->conversionInfo);
        addCounts(totals, info);
        refused.add(element->refusedRules);
        refused.add(element->domainsLeftOut);
        if (info.advancedRulesText) addAdvancedLines(advancedLines, *info.advancedRulesText);
    }

    if (progress->isCancelled()) {
        outer.send(failure(SafariBlockerType::advanced, BlockerConversionError::Kind::cancelled));
        outer.finish();
        co_return;
    }
    refused.logRefusedRules();
    refused.logDomainsLeftOut();
    if (!failed.empty()) {
        // The advanced rules of a failed blocker are missing: an engine built from the
        // rest would drop them, so the previous engine stays.
        auto result = failure(SafariBlockerType::advanced, BlockerConversionError::Kind::cantBuildAdvancedRules,
                              fmt::format("not built, the previous engine is kept: {} failed", fmt::join(failed, ", ")));
        logConversionResult(result);
        outer.send(std::move(result));
        outer.finish();
        co_return;
    }
    auto rulesText = std::make_shared<std::string>(joinLines(advancedLines));
    advancedLines.clear();
    returnFreedMemory();
    // The advanced blocker's state is told like the others', so what the windows show of
    // it (its rule count, a failed build) is the run's real result.
    if (auto d = self->delegate()) co_await d->onStartConversion(SafariBlockerType::advanced);
    std::function<SafariConversionResult()> build = [self, rulesText, totals] {
        return self->buildAdvanced(*rulesText, totals);
    };
    auto result = co_await runtime::offload<SafariConversionResult>(std::move(build));
    returnFreedMemory();
    logConversionResult(result);
    if (auto d = self->delegate()) {
        SafariConversionResult copy = result;
        co_await d->onEndConversion(std::move(copy));
    }
    outer.send(std::move(result));
    outer.finish();
}

runtime::Task<void> SafariConverterImpl::convertAndSaveGroups(std::shared_ptr<SafariConverterImpl> self,
                                                              BlockerRules groups,
                                                              std::shared_ptr<RunProgress> progress,
                                                              runtime::AsyncStream<SafariConversionResult> inner) {
    runtime::AsyncStream<SafariConversionResult> done;
    size_t children = 0;
    for (auto& [types, rules] : sameRules(std::move(groups))) {
        children += types.size();
        runtime::spawn(runtime::poolExecutor(),
                       reportResults(convertAndSave(self, std::move(types), std::move(rules), progress), done));
    }
    // In completion order: the state service hears each end before the result travels on.
    for (size_t received = 0; received < children; ++received) {
        auto result = co_await done.next();
        if (!result) break;
        if (auto d = self->delegate()) {
            SafariConversionResult copy = *result;
            co_await d->onEndConversion(std::move(copy));
        }
        inner.send(std::move(*result));
    }
    inner.finish();
}

runtime::Task<std::vector<SafariConversionResult>> SafariConverterImpl::convertAndSave(
    std::shared_ptr<SafariConverterImpl> self, std::vector<SafariBlockerType> types, std::vector<std::string> rules,
    std::shared_ptr<RunProgress> progress) {
    if (auto d = self->delegate())
        for (const auto type : types) co_await d->onStartConversion(type);
    auto lines = std::make_shared<std::vector<std::string>>(std::move(rules));
    std::function<std::vector<SafariConversionResult>()> work = [self, types, lines, progress] {
        return self->convertAndSaveNow(types, *lines, *progress);
    };
    auto results = co_await runtime::offload<std::vector<SafariConversionResult>>(std::move(work));
    lines.reset();
    returnFreedMemory();
    co_return results;
}

std::vector<SafariConversionResult> SafariConverterImpl::convertAndSaveNow(const std::vector<SafariBlockerType>& types,
                                                                           const std::vector<std::string>& rules,
                                                                           const RunProgress& progress) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto type : types) LogDebug(fmt::format("[Safari] convertAndSave({}) start", rawValue(type)));
    std::vector<SafariConversionResult> results;
    for (const auto type : types) results.push_back(failure(type, BlockerConversionError::Kind::unknown));
    try {
        const auto converted = filtersConverter_->convert(rules, progress);
        for (auto& result : results) result = save(result.blockerType, converted, progress);
    } catch (const std::exception& e) {
        // Out of memory and the like: the blockers keep no file, the run goes on.
        for (const auto type : types)
            LogError(fmt::format("[Safari] convertAndSave({}) failed: {}", rawValue(type), e.what()));
    }
    for (const auto type : types)
        LogDebug(fmt::format("[Safari] convertAndSave({}) end, {}", rawValue(type), elapsedDescription(start)));
    return results;
}

SafariConversionResult SafariConverterImpl::save(SafariBlockerType type, const converter::ConversionResult& converted,
                                                 const RunProgress& progress) {
    if (!isValidUtf8(converted.safariRulesJSON)) return failure(type, BlockerConversionError::Kind::noData);
    if (progress.isCancelled()) return failure(type, BlockerConversionError::Kind::cancelled);
    if (storage_->saveRules(converted.safariRulesJSON, type)) {
        return SafariConversionResult{
            type, ConversionInfo{converted.sourceRulesCount, converted.sourceSafariCompatibleRulesCount,
                                 converted.safariRulesCount, converted.advancedRulesCount,
                                 converted.discardedSafariRules, converted.advancedRulesText, converted.errorsCount},
            converted.refusedRules, converted.domainsLeftOut};
    }
    // The blocker keeps the file (and so the compiled filter) it had.
    const bool kept = storage_->restorePreviousRules(type);
    return failure(type, BlockerConversionError::Kind::cantSave,
                   kept ? "the previous rule file is kept" : "no previous rule file to keep");
}

SafariConversionResult SafariConverterImpl::buildAdvanced(const std::string& rulesText, const ConversionInfo& totals) {
    try {
        webExtension_->buildFilterEngine(rulesText);
    } catch (const std::exception& e) {
        return failure(SafariBlockerType::advanced, BlockerConversionError::Kind::cantBuildAdvancedRules, e.what());
    }
    ConversionInfo info = totals;
    info.advancedRulesText = rulesText;
    return SafariConversionResult{SafariBlockerType::advanced, std::move(info)};
}

void SafariConverterImpl::logConversionResult(const SafariConversionResult& result) {
    if (auto* error = std::get_if<BlockerConversionError>(&result.conversionInfo)) {
        LogError("[Safari] conversion failed: " + error->description());
        return;
    }
    const auto& info = std::get<ConversionInfo>(result.conversionInfo);
    LogInfo(fmt::format("[Safari] conversion end: source={}, safari={}, advanced={}, discarded={}, errors={}",
                        info.sourceRulesCount, info.safariRulesCount, info.advancedRulesCount,
                        info.discardedSafariRules, info.errorsCount));
}

}  // namespace tessiva::app
