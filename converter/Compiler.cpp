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

bool nonEmpty(const OptionalStrings& list) { return list && !list->empty(); }

// Selectors joined by ", ", the text of one merged entry.
class SelectorList {
public:
    void add(std::string_view selector) {
        if (count_++ > 0) text_ += ", ";
        text_ += selector;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The merged entry, on every site or on `domain`; the list starts anew.
    BlockerEntry take(const std::string* domain) {
        BlockerEntry entry;
        entry.trigger.urlFilter = std::string(SimpleRegex::kAnyText);
        if (domain) entry.trigger.ifDomain = std::vector<std::string>{*domain};
        entry.action = {"css-display-none", std::move(text_)};
        text_.clear();
        count_ = 0;
        return entry;
    }

private:
    std::string text_;
    std::size_t count_ = 0;
};

// Entries for one single domain with the any-address filter share one entry per 250
// selectors; the groups follow the other entries in the order their domains first
// appeared, so the output is the same from run to run.
std::vector<BlockerEntry> mergePerDomain(std::vector<BlockerEntry> entries) {
    // Groups hold positions in `entries`: the domain texts the map looks at stay put.
    std::unordered_map<std::string_view, std::size_t> groupIndex;
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> ungrouped;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& t = entries[i].trigger;
        const bool groupable = t.ifDomain && t.ifDomain->size() == 1 && t.urlFilter == SimpleRegex::kAnyText &&
                               !nonEmpty(t.unlessDomain);
        if (!groupable) {
            ungrouped.push_back(i);
            continue;
        }
        const auto [it, added] = groupIndex.try_emplace(t.ifDomain->front(), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    std::size_t merged = ungrouped.size();
    for (const auto& group : groups)
        merged += (group.size() + Compiler::kMaxSelectorsPerEntry - 1) / Compiler::kMaxSelectorsPerEntry;
    std::vector<BlockerEntry> out;
    out.reserve(merged);
    for (std::size_t i : ungrouped) out.push_back(std::move(entries[i]));
    SelectorList selectors;
    for (const auto& group : groups) {
        if (group.size() == 1) {
            out.push_back(std::move(entries[group.front()]));
            continue;
        }
        const std::string domain = entries[group.front()].trigger.ifDomain->front();
        for (std::size_t start = 0; start < group.size(); start += Compiler::kMaxSelectorsPerEntry) {
            const std::size_t end = std::min(group.size(), start + Compiler::kMaxSelectorsPerEntry);
            for (std::size_t i = start; i < end; ++i)
                if (const auto& selector = entries[group[i]].action.selector) selectors.add(*selector);
            out.push_back(selectors.take(&domain));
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

std::vector<std::vector<BlockerEntry>*> CompilationResult::bucketsInEmissionOrder() {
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

namespace {

// Room for about `count` entries, with a little to spare: a bucket that grows by
// doubling holds its old and its new array at once, each hundreds of bytes an entry.
void reserveFor(std::vector<BlockerEntry>& bucket, std::size_t count) {
    if (count > 0) bucket.reserve(count + count / 8 + 8);
}

}  // namespace

CompilationResult Compiler::compile(std::vector<RulePtr> rules, std::stop_token progress) {
    CompilationResult result;
    std::unordered_set<std::string> specifichideDomains;
    // Hiding entries are sorted as they come: those for sites wait for the per-domain
    // merge, those for every site give their selector to the pending list, which
    // becomes one entry per 250.
    std::vector<BlockerEntry> domainSensitive;
    std::vector<BlockerEntry> genericDomainSensitive;
    SelectorList pending;
    auto collectHiding = [&](BlockerEntry&& entry) {
        const auto& t = entry.trigger;
        if (nonEmpty(t.ifDomain) || nonEmpty(t.ifFrameUrl)) {
            domainSensitive.push_back(std::move(entry));
        } else if (nonEmpty(t.unlessDomain) || nonEmpty(t.unlessFrameUrl)) {
            genericDomainSensitive.push_back(std::move(entry));
        } else if (t.urlFilter == SimpleRegex::kAnyText && entry.action.selector) {
            pending.add(*entry.action.selector);
            if (pending.size() == kMaxSelectorsPerEntry) result.cssBlockingWide.push_back(pending.take(nullptr));
        } else {
            result.cssBlockingWide.push_back(std::move(entry));
        }
    };

    auto convert = [&](RulePtr& owned) {
        const RulePtr rulePtr = std::move(owned);
        Rule& rule = *rulePtr;
        if (const NetworkRule* network = rule.asNetwork(); network && network->isOptionEnabled(Option::specifichide)) {
            const auto extracted = NetworkRuleParser::extractDomain(network->urlRuleText);
            if (!extracted.domain.empty() && !extracted.patternMatchesPath) {
                std::string domain(1, '*');
                domain += extracted.domain;
                specifichideDomains.insert(std::move(domain));
                return;
            }
        }
        auto entries = factory_.createBlockerEntries(rule);
        if (!entries) return;
        for (BlockerEntry& entry : *entries) {
            const std::string& type = entry.action.type;
            if (type == "block") {
                (rule.isImportant ? result.important : result.urlBlocking).push_back(std::move(entry));
            } else if (type == "css-display-none") {
                collectHiding(std::move(entry));
            } else if (type == "ignore-previous-rules") {
                exceptionBucket(result, rule).push_back(std::move(entry));
            } else {
                Logger::logLazy([&] { return "(ContentBlockerConverter) - Unexpected action type " + type; });
            }
        }
    };

    // Address rules first, then hiding rules: their entries go to different buckets,
    // so each bucket keeps the rules' order. Each pass sizes its buckets from its rules
    // (most give one entry; a bucket that grows by doubling holds its old and new
    // arrays at once) when the rules before it are already freed.
    std::unordered_map<const std::vector<BlockerEntry>*, std::size_t> expected;
    for (const RulePtr& rule : rules) {
        if (!rule->isNetwork()) continue;
        const Rule& network = *rule;
        ++expected[network.isWhiteList ? &exceptionBucket(result, network)
                                       : (network.isImportant ? &result.important : &result.urlBlocking)];
    }
    for (auto* bucket : result.bucketsInEmissionOrder())
        if (const auto found = expected.find(bucket); found != expected.end()) reserveFor(*bucket, found->second);
    for (RulePtr& rule : rules)
        if (rule->isNetwork()) convert(rule);

    std::size_t sites = 0, generic = 0;
    for (const RulePtr& rule : rules) {
        if (!rule) continue;
        if (!rule->permittedDomains.empty()) {
            ++sites;
        } else if (!rule->restrictedDomains.empty()) {
            ++generic;
        }
    }
    reserveFor(domainSensitive, sites);
    reserveFor(genericDomainSensitive, generic);
    for (RulePtr& rule : rules)
        if (rule) convert(rule);
    if (progress.stop_requested()) return {};

    if (!pending.empty()) result.cssBlockingWide.push_back(pending.take(nullptr));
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
