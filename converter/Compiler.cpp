#include "converter/Compiler.h"

#include <array>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "converter/ConverterLogger.h"
#include "converter/NetworkRuleParser.h"
#include "converter/SimpleRegex.h"

namespace tessiva::converter {

namespace {

using Option = NetworkRule::Option;

bool nonEmpty(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

BlockerEntry mergedEntry(std::vector<std::string_view> selectors, const std::string* domain) {
    std::string joined;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += selectors[i];
    }
    BlockerEntry entry;
    entry.trigger.urlFilter = std::string(SimpleRegex::kAnyText);
    if (domain) entry.trigger.ifDomain = std::vector<std::string>{*domain};
    entry.action = {"css-display-none", std::move(joined)};
    return entry;
}

// Entries for one single domain with the any-address filter share one entry per 250
// selectors; the groups follow the other entries in the order their domains first
// appeared, so the output is the same from run to run.
std::vector<BlockerEntry> mergePerDomain(std::vector<BlockerEntry> entries) {
    std::vector<BlockerEntry> out;
    out.reserve(entries.size());
    std::unordered_map<std::string, std::size_t> groupIndex;
    std::vector<std::vector<BlockerEntry>> groups;
    for (BlockerEntry& entry : entries) {
        const auto& t = entry.trigger;
        const bool groupable = t.ifDomain && t.ifDomain->size() == 1 && t.urlFilter == SimpleRegex::kAnyText &&
                               !nonEmpty(t.unlessDomain);
        if (!groupable) {
            out.push_back(std::move(entry));
            continue;
        }
        const auto [it, added] = groupIndex.try_emplace(t.ifDomain->front(), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(std::move(entry));
    }
    for (auto& group : groups) {
        if (group.size() == 1) {
            out.push_back(std::move(group.front()));
            continue;
        }
        const std::string domain = group.front().trigger.ifDomain->front();
        for (std::size_t start = 0; start < group.size(); start += Compiler::kMaxSelectorsPerEntry) {
            const std::size_t end = std::min(group.size(), start + Compiler::kMaxSelectorsPerEntry);
            std::vector<std::string_view> selectors;
            for (std::size_t i = start; i < end; ++i)
                if (group[i].action.selector) selectors.push_back(*group[i].action.selector);
            out.push_back(mergedEntry(std::move(selectors), &domain));
        }
    }
    return out;
}

std::vector<BlockerEntry>& exceptionBucket(CompilationResult& result, const Rule& rule) {
    const NetworkRule* network = rule.asNetwork();
    if (network == nullptr) return result.otherExceptions;
    if (network->enabledOptions == Option::elemhide) return result.cssElemhideExceptions;
    if (network->enabledOptions == Option::generichide) return result.cssBlockingGenericHideExceptions;
    if (network->isImportant) return result.importantExceptions;
    if (network->isDocumentWhiteList) return result.documentExceptions;
    return result.otherExceptions;
}

}  // namespace

namespace {

// The buckets of a result, const or not, in writing order.
template <class Result>
auto emissionOrder(Result& r) {
    using Bucket = std::conditional_t<std::is_const_v<Result>, const std::vector<BlockerEntry>, std::vector<BlockerEntry>>;
    return std::array<Bucket*, 10>{&r.cssBlockingWide,       &r.cssBlockingGenericDomainSensitive,
                                   &r.cssBlockingGenericHideExceptions, &r.cssBlockingDomainSensitive,
                                   &r.cssElemhideExceptions, &r.urlBlocking,
                                   &r.otherExceptions,       &r.important,
                                   &r.importantExceptions,   &r.documentExceptions};
}

}  // namespace

std::vector<const std::vector<BlockerEntry>*> CompilationResult::bucketsInEmissionOrder() const {
    const auto buckets = emissionOrder(*this);
    return {buckets.begin(), buckets.end()};
}

std::size_t CompilationResult::size() const {
    std::size_t n = 0;
    for (const auto* bucket : emissionOrder(*this)) n += bucket->size();
    return n;
}

std::vector<BlockerEntry> CompilationResult::entries() const& {
    std::vector<BlockerEntry> all;
    all.reserve(size());
    for (const auto* bucket : emissionOrder(*this)) all.insert(all.end(), bucket->begin(), bucket->end());
    return all;
}

std::vector<BlockerEntry> CompilationResult::entries() && {
    std::vector<BlockerEntry> all;
    all.reserve(size());
    for (auto* bucket : emissionOrder(*this)) {
        std::move(bucket->begin(), bucket->end(), std::back_inserter(all));
        bucket->clear();
    }
    return all;
}

std::size_t CompilationResult::cutTo(std::size_t limit) {
    const std::size_t total = size();
    if (total <= limit) return 0;
    std::size_t excess = total - limit;
    // Which buckets of the writing order hold exceptions.
    constexpr std::array<bool, 10> isException{false, false, true, false, true, false, true, false, true, true};
    const auto buckets = emissionOrder(*this);
    for (const bool exceptions : {false, true}) {
        for (std::size_t i = buckets.size(); i-- > 0 && excess > 0;) {
            if (isException[i] != exceptions) continue;
            auto& bucket = *buckets[i];
            const std::size_t cut = std::min(excess, bucket.size());
            bucket.resize(bucket.size() - cut);
            excess -= cut;
        }
    }
    return total - limit;
}

CompilationResult Compiler::compile(const std::vector<RulePtr>& rules, std::stop_token progress) {
    CompilationResult result;
    std::vector<BlockerEntry> hiding;
    std::unordered_set<std::string> specifichideDomains;

    for (const RulePtr& rulePtr : rules) {
        Rule& rule = *rulePtr;
        if (const NetworkRule* network = rule.asNetwork(); network && network->isOptionEnabled(Option::specifichide)) {
            const auto extracted = NetworkRuleParser::extractDomain(network->urlRuleText);
            if (!extracted.domain.empty() && !extracted.patternMatchesPath) {
                std::string domain(1, '*');
                domain += extracted.domain;
                specifichideDomains.insert(std::move(domain));
                continue;
            }
        }
        auto entries = factory_.createBlockerEntries(rule);
        if (!entries) continue;
        for (BlockerEntry& entry : *entries) {
            const std::string& type = entry.action.type;
            if (type == "block") {
                (rule.isImportant ? result.important : result.urlBlocking).push_back(std::move(entry));
            } else if (type == "css-display-none") {
                hiding.push_back(std::move(entry));
            } else if (type == "ignore-previous-rules") {
                exceptionBucket(result, rule).push_back(std::move(entry));
            } else {
                Logger::logLazy([&] { return "(ContentBlockerConverter) - Unexpected action type " + type; });
            }
        }
    }
    if (progress.stop_requested()) return {};

    std::vector<BlockerEntry> domainSensitive;
    std::vector<BlockerEntry> genericDomainSensitive;
    std::vector<std::string_view> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        result.cssBlockingWide.push_back(mergedEntry(std::move(pending), nullptr));
        pending.clear();
    };
    for (BlockerEntry& entry : hiding) {
        const auto& t = entry.trigger;
        if (nonEmpty(t.ifDomain) || nonEmpty(t.ifFrameUrl)) {
            domainSensitive.push_back(std::move(entry));
        } else if (nonEmpty(t.unlessDomain) || nonEmpty(t.unlessFrameUrl)) {
            genericDomainSensitive.push_back(std::move(entry));
        } else if (t.urlFilter == SimpleRegex::kAnyText && entry.action.selector) {
            // The view stays valid: `hiding` is not touched until merging ends.
            pending.push_back(*entry.action.selector);
            if (pending.size() == kMaxSelectorsPerEntry) flush();
        } else {
            result.cssBlockingWide.push_back(std::move(entry));
        }
    }
    flush();
    result.cssBlockingDomainSensitive = mergePerDomain(std::move(domainSensitive));
    result.cssBlockingGenericDomainSensitive = mergePerDomain(std::move(genericDomainSensitive));
    if (progress.stop_requested()) return {};

    if (!specifichideDomains.empty()) {
        auto& sensitive = result.cssBlockingDomainSensitive;
        for (BlockerEntry& entry : sensitive) {
            if (!entry.trigger.ifDomain) continue;
            auto& domains = *entry.trigger.ifDomain;
            std::erase_if(domains, [&](const std::string& d) { return specifichideDomains.contains(d); });
        }
    }
    std::erase_if(result.cssBlockingDomainSensitive,
                  [](const BlockerEntry& entry) { return entry.trigger.ifDomain && entry.trigger.ifDomain->empty(); });
    return result;
}

}  // namespace tessiva::converter
