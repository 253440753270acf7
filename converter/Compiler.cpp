#include "converter/Compiler.h"

#include <array>
#include <deque>
#include <iterator>
#include <span>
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
// appeared, so the output is the same from run to run. Entries are merged as they
// come: a grouped one leaves only its selector behind.
class PerDomainMerge {
public:
    // `alone`: an entry that shares its selector with no other.
    void add(BlockerEntry&& entry, bool alone = false) {
        const auto& t = entry.trigger;
        const bool groupable = !alone && t.ifDomain && t.ifDomain->size() == 1 && t.urlFilter == SimpleRegex::kAnyText &&
                               !nonEmpty(t.unlessDomain) && entry.action.selector;
        if (!groupable) {
            ungrouped_.push_back(std::move(entry));
            return;
        }
        const std::string& domain = t.ifDomain->front();
        auto found = groupIndex_.find(domain);
        if (found == groupIndex_.end()) {
            groups_.push_back({domain, {}});
            found = groupIndex_.emplace(groups_.back().domain, groups_.size() - 1).first;
        }
        auto& chunks = groups_[found->second].chunks;
        if (chunks.empty() || chunks.back().size() == Compiler::kMaxSelectorsPerEntry) chunks.emplace_back();
        chunks.back().add(*entry.action.selector);
    }

    // The entries kept as they came, those with a url filter of their own among them.
    const std::vector<BlockerEntry>& ungrouped() const { return ungrouped_; }

    std::vector<BlockerEntry> take() && {
        std::vector<BlockerEntry> out = std::move(ungrouped_);
        std::size_t merged = out.size();
        for (const auto& group : groups_) merged += group.chunks.size();
        out.reserve(merged);
        for (auto& group : groups_)
            for (auto& chunk : group.chunks) out.push_back(chunk.take(&group.domain));
        return out;
    }

private:
    struct Group {
        std::string domain;
        std::vector<SelectorList> chunks;
    };
    std::vector<BlockerEntry> ungrouped_;
    // Keys view the domains of `groups_`, a deque so that they stay put.
    std::unordered_map<std::string_view, std::size_t> groupIndex_;
    std::deque<Group> groups_;
};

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
    // Hiding entries are sorted and merged as they come: those for sites go to the
    // per-domain merge, those for every site give their selector to the pending list,
    // which becomes one entry per 250.
    PerDomainMerge domainSensitive;
    PerDomainMerge genericDomainSensitive;
    SelectorList pending;
    // A selector the installed WebKit may drop stays alone: WebKit drops an entry whole.
    auto collectHiding = [&](BlockerEntry&& entry, bool alone) {
        const auto& t = entry.trigger;
        if (nonEmpty(t.ifDomain) || nonEmpty(t.ifFrameUrl)) {
            domainSensitive.add(std::move(entry), alone);
        } else if (nonEmpty(t.unlessDomain) || nonEmpty(t.unlessFrameUrl)) {
            genericDomainSensitive.add(std::move(entry), alone);
        } else if (!alone && t.urlFilter == SimpleRegex::kAnyText && entry.action.selector) {
            pending.add(*entry.action.selector);
            if (pending.size() == kMaxSelectorsPerEntry) result.cssBlockingWide.push_back(pending.take(nullptr));
        } else {
            result.cssBlockingWide.push_back(std::move(entry));
        }
    };

    // The entries of a rule into their buckets.
    auto place = [&](const Rule& rule, std::vector<BlockerEntry>& entries) {
        for (BlockerEntry& entry : entries) {
            const std::string& type = entry.action.type;
            if (type == "block") {
                (rule.isImportant ? result.important : result.urlBlocking).push_back(std::move(entry));
            } else if (type == "css-display-none") {
                const CosmeticRule* cosmetic = rule.asCosmetic();
                collectHiding(std::move(entry), cosmetic && cosmetic->unconfirmedByWebKit);
            } else if (type == "ignore-previous-rules") {
                exceptionBucket(result, rule).push_back(std::move(entry));
            } else {
                Logger::logLazy([&] { return "(ContentBlockerConverter) - Unexpected action type " + type; });
            }
        }
    };
    // A rule with a url filter that must be counted beside the blocker's others waits
    // until they are all known, with the other rules of its line; their entries then go
    // to the end of their buckets, where they mean the same (an exception cancels what
    // comes before it in the writing order, and the buckets keep blocking before
    // exceptions).
    struct Waiting {
        std::vector<std::pair<RulePtr, std::vector<BlockerEntry>>> rules;  // all or none
    };
    std::vector<Waiting> waiting;
    // Places the converted rules, or keeps them waiting when they brought costly filters.
    auto placeOrWait = [&](std::vector<std::pair<RulePtr, std::vector<BlockerEntry>>>&& converted,
                           std::size_t costlyBefore) {
        if (const std::size_t costly = factory_.costlyFilters().size(); costly > costlyBefore) {
            waiting.push_back({std::move(converted)});
            return;
        }
        for (auto& [rule, entries] : converted) place(*rule, entries);
    };

    auto convert = [&](RulePtr& owned) {
        RulePtr rulePtr = std::move(owned);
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
        const std::size_t costlyBefore = factory_.costlyFilters().size();
        auto entries = factory_.createBlockerEntries(rule);
        if (!entries) return;
        std::vector<std::pair<RulePtr, std::vector<BlockerEntry>>> converted;
        converted.emplace_back(std::move(rulePtr), std::move(*entries));
        placeOrWait(std::move(converted), costlyBefore);
    };
    // The rules one line was rewritten into stand or fall together, as when they were
    // parsed: a rule without its exceptions would block what the line lets through.
    auto convertTogether = [&](std::span<RulePtr> group) {
        const std::size_t costlyBefore = factory_.costlyFilters().size();
        std::vector<std::pair<RulePtr, std::vector<BlockerEntry>>> converted;
        converted.reserve(group.size());
        for (RulePtr& owned : group) {
            RulePtr rule = std::move(owned);
            auto entries = factory_.createBlockerEntries(*rule);
            if (!entries) {
                for (RulePtr& rest : group) rest.reset();
                factory_.forgetCostlyFilters(costlyBefore);
                return;
            }
            converted.emplace_back(std::move(rule), std::move(*entries));
        }
        placeOrWait(std::move(converted), costlyBefore);
    };
    const auto sameLine = [](const Rule& a, const Rule& b) {
        return a.isRewritten() && b.isRewritten() && &a.writtenLine() == &b.writtenLine();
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
    for (std::size_t i = 0; i < rules.size();) {
        if (!rules[i]->isNetwork()) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < rules.size() && rules[end]->isNetwork() && sameLine(*rules[end], *rules[i])) ++end;
        if (end - i == 1)
            convert(rules[i]);
        else
            convertTogether(std::span<RulePtr>(rules).subspan(i, end - i));
        i = end;
    }

    for (RulePtr& rule : rules)
        if (rule) convert(rule);
    if (progress.stop_requested()) return {};

    if (!waiting.empty()) {
        // Each waiting line's filters that are not plain text, with what their matches do.
        BlockerAutomatonBudget budget;
        std::vector<std::vector<BlockerAutomatonBudget::Filter>> counted(waiting.size());
        const auto forEachFilter = [](const std::vector<BlockerEntry>& entries, const auto& take) {
            for (const BlockerEntry& entry : entries)
                BlockerAutomatonBudget::forEachFilter(entry, [&](const std::string& filter, bool caseSensitive, bool frame) {
                    take(entry, filter, caseSensitive, frame);
                });
        };
        for (std::size_t i = 0; i < waiting.size(); ++i)
            for (const auto& [rule, entries] : waiting[i].rules)
                forEachFilter(entries, [&](const BlockerEntry& entry, const std::string& filter, bool caseSensitive, bool frame) {
                    if (!BlockerAutomatonBudget::isPlain(filter))
                        counted[i].push_back({filter, caseSensitive, frame, budget.actionOf(entry)});
                });
        for (const auto& filters : counted)
            for (const auto& filter : filters) budget.keepGroupOf(filter);
        const auto addOthers = [&](const std::vector<BlockerEntry>& entries) {
            forEachFilter(entries, [&](const BlockerEntry& entry, const std::string& filter, bool caseSensitive, bool frame) {
                budget.addOther(filter, caseSensitive, frame, entry);
            });
        };
        for (const auto* bucket : result.bucketsInEmissionOrder()) addOthers(*bucket);
        addOthers(domainSensitive.ungrouped());
        addOthers(genericDomainSensitive.ungrouped());
        auto answers = budget.admitInOrder(counted, progress);
        if (progress.stop_requested()) return {};
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (auto& refusal = answers.refusals[i]) {
                const auto error = BlockerEntryFactory::ConversionError::unsupportedRegExp(std::move(*refusal));
                for (auto& [rule, entries] : waiting[i].rules) factory_.refuse(*rule, error);
            } else {
                for (auto& [rule, entries] : waiting[i].rules) place(*rule, entries);
            }
        }
    }

    if (!pending.empty()) result.cssBlockingWide.push_back(pending.take(nullptr));
    result.cssBlockingDomainSensitive = std::move(domainSensitive).take();
    result.cssBlockingGenericDomainSensitive = std::move(genericDomainSensitive).take();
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
