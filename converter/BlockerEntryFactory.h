#pragma once

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/BlockerAutomatonBudget.h"
#include "converter/BlockerEntry.h"
#include "converter/CosmeticRule.h"
#include "converter/ErrorsCounter.h"
#include "converter/NetworkRule.h"
#include "converter/PatternCost.h"
#include "converter/SafariVersion.h"

namespace tessiva::converter {

// Turns one parsed rule into the content-blocker entries that express it on the
// target Safari version. One factory serves one conversion.
class BlockerEntryFactory {
public:
    // Why a rule cannot be expressed as content-blocker entries.
    class ConversionError : public std::exception {
    public:
        enum class Kind { unsupportedRule, unsupportedRegExp, invalidDomains };

        ConversionError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
        static ConversionError unsupportedRule(std::string m) { return {Kind::unsupportedRule, std::move(m)}; }
        static ConversionError unsupportedRegExp(std::string m) { return {Kind::unsupportedRegExp, std::move(m)}; }
        static ConversionError invalidDomains(std::string m) { return {Kind::invalidDomains, std::move(m)}; }

        Kind kind() const { return kind_; }
        const std::string& message() const { return message_; }
        const char* what() const noexcept override { return message_.c_str(); }
        // «invalidDomains(message: "…")»
        std::string description() const;

    private:
        Kind kind_;
        std::string message_;
    };

    using Trigger = BlockerEntry::Trigger;

    BlockerEntryFactory(ErrorsCounter& errorsCounter, SafariVersion version)
        : errorsCounter_(errorsCounter), version_(version) {}
    virtual ~BlockerEntryFactory() = default;

    SafariVersion version() const { return version_; }

    // The entries of one rule, or nothing when it cannot be converted (then counted in
    // the error counter and reported to the converter's log). Never throws. May add
    // the domain of an exception rule to its permitted domains.
    std::optional<std::vector<BlockerEntry>> createBlockerEntries(Rule& rule);

    // The steps below throw ConversionError (or SyntaxError from the pattern
    // conversion); createBlockerEntries() catches both.
    virtual std::vector<BlockerEntry> convertNetworkRule(NetworkRule& rule);
    virtual std::vector<BlockerEntry> convertNetworkRule(NetworkRule& rule, const std::optional<std::string>& method);
    virtual std::vector<Trigger> createTriggers(std::string urlFilter, NetworkRule& rule);
    virtual std::vector<BlockerEntry> convertCosmeticRule(const CosmeticRule& rule);
    virtual std::vector<BlockerEntry> convertCosmeticRuleWithMixedDomains(const CosmeticRule& rule);
    virtual void setResourceTypes(const NetworkRule& rule, Trigger& trigger);
    virtual void setLoadContext(const NetworkRule& rule, Trigger& trigger);
    virtual std::vector<Trigger> applyDomains(const Rule& rule, Trigger trigger);
    virtual Trigger applyDomainsBeforeSafari26(const Rule& rule, Trigger trigger);
    virtual void addThirdPartyExclusion(const Rule& rule, std::vector<std::string>& unlessDomains);

    // The url filters of the rules converted so far that must be counted beside the
    // blocker's other filters before their entries are written (BlockerAutomatonBudget),
    // in the order of the rules; a rule that fails leaves none.
    const std::vector<BlockerAutomatonBudget::Filter>& costlyFilters() const { return costly_; }
    // Forgets those from `count` on: the rules that brought them fell with their line.
    void forgetCostlyFilters(std::size_t count) { costly_.resize(std::min(count, costly_.size())); }
    // Refuses a rule after its conversion, as createBlockerEntries() refuses one.
    void refuse(const Rule& rule, const ConversionError& error);

    // The four patterns that match every address: "||*", "", "*", "|*".
    static const std::vector<std::string>& anyUrlPatterns();
    // The 100 suffixes that stand in for the "*" of a domain ending with ".*".
    static const std::vector<std::string>& wildcardDomainSuffixes();

private:
    std::string createUrlFilter(const NetworkRule& rule) const;
    // Keeps a url filter that is not plain text among those counted in its blocker's
    // automata before the rule's entries are written.
    // `plain`: known plain from the rule's pattern, not read again.
    void countUrlFilter(const std::string& filter, bool caseSensitive, bool frame, bool plain = false);
    void applyExceptionDomain(NetworkRule& rule, Trigger& trigger) const;
    std::vector<std::string> wildcardDomains(const std::vector<std::string>& domains) const;
    std::vector<std::string> frameUrlPatterns(const std::vector<std::string>& patterns);
    void checkCosmeticRule(const CosmeticRule& rule) const;
    std::string cosmeticUrlFilter(const CosmeticRule& rule) const;

    ErrorsCounter& errorsCounter_;
    SafariVersion version_;
    std::vector<BlockerAutomatonBudget::Filter> costly_;
};

}  // namespace tessiva::converter
