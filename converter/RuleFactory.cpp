/*
 * Turns filter-list lines into rule objects, and later applies the exceptions among them.
 * createRules skips blank and comment lines, then lets createFromLine check the UTF-8, rewrite the
 * line through RuleConverter and parse each text it gives; syntax faults are logged and counted,
 * and reading goes on. Lines whose pseudo-classes await WebKit's verdict are undone and read again
 * after one batch probe. createRule takes a single text without rewriting it and throws on a
 * fault. filterOutExceptions runs on finished rules and narrows cosmetic ones in place.
 */
#include "converter/RuleFactory.h"

#include <algorithm>
#include <unordered_map>

#include "converter/ConverterLogger.h"
#include "converter/DomainUtils.h"
#include "converter/InstalledWebKit.h"
#include "converter/RuleConverter.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::RuleFactory {

namespace {

// Parses one text known to be non-empty and not a comment. Throws SyntaxError, or
// gives nothing and sets `failure` for the commonest fault, an unknown modifier.
RulePtr parse(std::string_view text, SafariVersion version, std::optional<SyntaxError>& failure) {
    if (text.size() <= 2) throw SyntaxError::invalidRule("The rule is too short");
    if (findCosmeticRuleMarker(text).marker) return std::make_shared<CosmeticRule>(std::string(text), version);
    auto rule = std::make_shared<NetworkRule>(std::string(text), version, failure);
    if (failure) return nullptr;
    return rule;
}

void report(const SyntaxError& error, std::string_view text) {
    Logger::logLazy([&] {
        return "(RuleFactory) - Unexpected error: " + error.description() + " while creating rule from: " +
               std::string(text);
    });
}

// A rule kept without the domains no host can have: each line is told once.
void reportDomainsLeftOut(const Rule& rule, std::string_view line, ErrorsCounter* counter) {
    Logger::logLazy([&] {
        std::string domains;
        for (const auto& domain : rule.leftOutDomains()) domains += (domains.empty() ? "" : ", ") + domain;
        return "(RuleFactory) - Malformed domain left out: " + domains + " of rule: " + std::string(line);
    });
    if (counter) counter->addDomainsLeftOut(line, rule.leftOutDomains());
}

// A style rule kept without the declarations a browser drops: told once per line.
void reportDeclarationsDropped(const CosmeticRule& rule, std::string_view line) {
    Logger::logLazy([&] {
        std::string dropped;
        for (const auto& text : rule.droppedDeclarations) dropped += (dropped.empty() ? "«" : ", «") + text + "»";
        return "(RuleFactory) - Invalid declaration left out: " + dropped + " of rule: " + std::string(line);
    });
}

// Reads one trimmed line into `rules`, telling its faults and the domains it left out.
void createFromLine(std::string_view trimmed, SafariVersion version, ErrorsCounter* counter,
                    std::vector<RulePtr>& rules) {
    // Invalid bytes must not reach the rewriting step or the JSON written later.
    if (!isValidUTF8(trimmed)) {
        const auto error = SyntaxError::invalidRule("The rule is not valid UTF-8");
        report(error, trimmed);
        if (counter) counter->add(trimmed, error.message());
        return;
    }
    bool toldDomainsLeftOut = false;
    std::shared_ptr<const std::string> written;  // shared by the rules a rewritten line gives
    std::vector<std::optional<std::string>> texts;
    try {
        texts = RuleConverter::convertRule(trimmed);
    } catch (const SyntaxError& error) {
        report(error, trimmed);
        if (counter) counter->add(trimmed, error.message());
        return;
    }
    // The network rules one line is rewritten into («denyallow=») stand or fall
    // together: a rule without its exceptions, or exceptions without their rule, would
    // mean something the line does not.
    const bool whole = texts.size() > 1 && !findCosmeticRuleMarker(trimmed).marker;
    // Marks where this line began, so that a failing part can take its earlier siblings and their
    // counts back out.
    const std::size_t first = rules.size();
    const auto told = counter ? counter->mark() : ErrorsCounter::Mark{};
    for (const auto& text : texts) {
        // An absent text yields no rule and is passed over without counting an error.
        if (!text || text->empty() || isComment(*text)) continue;
        std::optional<SyntaxError> failure;
        try {
            if (RulePtr rule = parse(*text, version, failure)) {
                // The written line is set only on a rewritten rule, as isRewritten goes by its
                // presence.
                if (*text != trimmed) {
                    if (!written) written = std::make_shared<const std::string>(trimmed);
                    rule->setWrittenLine(written);
                }
                if (rule->isCosmetic() && !static_cast<const CosmeticRule&>(*rule).droppedDeclarations.empty())
                    reportDeclarationsDropped(static_cast<const CosmeticRule&>(*rule), trimmed);
                // The rules of one line may repeat its domains, so only the first rule with
                // domains left out reports them.
                if (!rule->leftOutDomains().empty() && !toldDomainsLeftOut) {
                    reportDomainsLeftOut(*rule, trimmed, counter);
                    toldDomainsLeftOut = true;
                }
                rules.push_back(std::move(rule));
            }
        } catch (const SyntaxError& error) {
            // Thrown and returned faults meet in `failure`, so both are handled once below.
            failure = error;
        }
        if (failure) {
            report(*failure, *text);
            if (whole) {
                // If a line gives three network texts and the third fails, the two rules already
                // added go and the line is counted as one error. The roll-back has to come before
                // that count, or it would undo it.
                rules.resize(first);
                if (counter) counter->rollBack(told);
            }
            // A snippet line is not `whole`: its bad call is counted here and the loop goes on to
            // the next one.
            if (counter) counter->add(trimmed, failure->message(), texts.size() > 1);
            if (whole) return;
        }
    }
}

// A line read while a pseudo-class it names waited for the installed WebKit's verdict,
// and where its rules belong.
struct Undecided {
    // How many decided rules come before this line: an index into the first reading's `rules`.
    std::size_t position;
    std::string_view line;
};

// The lines naming pseudo-classes the grammar does not know are read twice: first with
// those names noted, not asked, so that one probe of the installed WebKit judges all of
// them, then again with the verdicts, their rules put back in their places.
template <class Line>
std::vector<RulePtr> createAll(std::span<const Line> lines, SafariVersion version, ErrorsCounter* counter) {
    std::vector<RulePtr> rules;
    rules.reserve(lines.size());
    std::vector<Undecided> undecided;
    InstalledWebKit::Batch batch;
    for (const Line& line : lines) {
        const std::string_view trimmed = trimWhitespace(line);
        if (trimmed.empty() || isComment(trimmed)) continue;
        // createFromLine is not handed the batch; a change in this number is how a line shows that
        // it leaned on a provisional answer.
        const std::size_t answers = batch.undecidedAnswers();
        const std::size_t position = rules.size();
        const auto told = counter ? counter->mark() : ErrorsCounter::Mark{};
        createFromLine(trimmed, version, counter, rules);
        if (batch.undecidedAnswers() != answers) {
            // Provisional rules and counts both go, or the second reading would add them twice.
            rules.resize(position);
            if (counter) counter->rollBack(told);
            undecided.push_back({position, trimmed});
        }
    }
    // Has to come before the second reading, which needs the verdicts.
    batch.settle();
    if (undecided.empty()) return rules;

    std::vector<RulePtr> merged;
    merged.reserve(rules.size() + undecided.size());
    std::size_t next = 0;
    // Take lines A, B, C and D with one rule each, B and C undecided. `rules` holds A and D, and
    // both pending positions are 1. B's turn moves A over and adds B, C's turn moves nothing and
    // adds C, and the last loop moves D, which restores the written order.
    for (const Undecided& pending : undecided) {
        for (; next < pending.position; ++next) merged.push_back(std::move(rules[next]));
        createFromLine(pending.line, version, counter, merged);
    }
    for (; next < rules.size(); ++next) merged.push_back(std::move(rules[next]));
    return merged;
}

// Applies the cosmetic exceptions with the same content to `rule`; false drops it.
bool applyCosmeticExceptions(CosmeticRule& rule, const std::vector<CosmeticRule*>& exceptions, SafariVersion version) {
    // Exceptions apply one after another, each seeing the lists as the ones before it left them.
    for (const CosmeticRule* exception : exceptions) {
        if (exception->permittedDomains.empty()) return false;
        for (const std::string& domain : exception->permittedDomains) {
            // A rule without permitted domains has none to lose, so the exception's domain becomes
            // a restricted one, unless it is there already.
            if (rule.permittedDomains.empty()) {
                if (std::find(rule.restrictedDomains.begin(), rule.restrictedDomains.end(), domain) ==
                    rule.restrictedDomains.end())
                    rule.restrictedDomains.push_back(domain);
                continue;
            }
            auto& permitted = rule.permittedDomains;
            // Permitted domains equal to or below the exception's go: an exception for
            // «example.com» takes «a.example.com» out of «a.example.com,other.com».
            permitted.erase(std::remove_if(permitted.begin(), permitted.end(),
                                           [&](const std::string& p) {
                                               return DomainUtils::isDomainOrSubdomain(p, domain);
                                           }),
                            permitted.end());
            // An empty permitted list would make the rule apply everywhere, so the rule is dropped
            // instead.
            if (permitted.empty()) return false;
            // Here the exception may lie below a domain that stays permitted: «example.com» with
            // an exception for «ads.example.com» keeps the first and restricts the second. Before
            // Safari 16.4 the rule is left as it is in this case.
            if (version.isSafari16_4orGreater() &&
                std::find(rule.restrictedDomains.begin(), rule.restrictedDomains.end(), domain) ==
                    rule.restrictedDomains.end()) {
                for (const std::string& p : permitted) {
                    if (DomainUtils::isDomainOrSubdomain(domain, p)) {
                        rule.restrictedDomains.push_back(domain);
                        break;
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace

bool isComment(std::string_view text) {
    if (text.empty()) return false;
    if (text[0] == '!') return true;
    // «#» alone or before a space starts a comment; «##.banner» is a rule.
    if (text[0] == '#') return text.size() == 1 || text[1] == ' ';
    return false;
}

std::vector<RulePtr> createRules(std::span<const std::string> lines, SafariVersion version, ErrorsCounter* counter) {
    return createAll(lines, version, counter);
}

std::vector<RulePtr> createRules(std::span<const std::string_view> lines, SafariVersion version,
                                 ErrorsCounter* counter) {
    return createAll(lines, version, counter);
}

RulePtr createRule(std::string_view ruleText, SafariVersion version) {
    if (ruleText.empty() || isComment(ruleText)) return nullptr;
    try {
        if (!isValidUTF8(ruleText)) throw SyntaxError::invalidRule("The rule is not valid UTF-8");
        std::optional<SyntaxError> failure;
        RulePtr rule = parse(ruleText, version, failure);
        // Thrown here so that an unknown modifier takes the path of the other faults: logged
        // below, then passed on to the caller.
        if (failure) throw std::move(*failure);
        return rule;
    } catch (const SyntaxError& error) {
        report(error, ruleText);
        throw;
    }
}

// No entry may be null, which createRule can return. The result lists network rules first, then
// cosmetic ones, each group in input order; badfilter rules and cosmetic exceptions are used up
// here and left out.
std::vector<RulePtr> filterOutExceptions(const std::vector<RulePtr>& rules, SafariVersion version) {
    std::unordered_map<std::string_view, std::vector<NetworkRule*>> badfilters;
    std::unordered_map<std::string_view, std::vector<CosmeticRule*>> cosmeticExceptions;
    std::vector<const RulePtr*> network;
    std::vector<const RulePtr*> cosmetic;
    network.reserve(rules.size());
    cosmetic.reserve(rules.size());

    for (const RulePtr& rule : rules) {
        if (NetworkRule* n = rule->asNetwork()) {
            if (n->isBadfilter)
                badfilters[n->urlRuleText].push_back(n);
            else
                network.push_back(&rule);
        } else if (CosmeticRule* c = rule->asCosmetic()) {
            if (c->isWhiteList)
                cosmeticExceptions[c->content].push_back(c);
            else
                cosmetic.push_back(&rule);
        }
    }

    std::vector<RulePtr> result;
    result.reserve(network.size() + cosmetic.size());
    for (const RulePtr* rule : network) {
        const NetworkRule& n = *(*rule)->asNetwork();
        if (!badfilters.empty()) {
            // Equal text only finds the candidates; negatesBadfilter decides.
            const auto found = badfilters.find(n.urlRuleText);
            if (found != badfilters.end() &&
                std::any_of(found->second.begin(), found->second.end(),
                            [&](const NetworkRule* badfilter) { return badfilter->negatesBadfilter(n); }))
                continue;
        }
        result.push_back(*rule);
    }
    for (const RulePtr* rule : cosmetic) {
        // The rule object is shared, so its narrowing shows in the input list too, and a repeated
        // call starts from the narrowed domains.
        CosmeticRule& c = *(*rule)->asCosmetic();
        if (!cosmeticExceptions.empty()) {
            const auto found = cosmeticExceptions.find(c.content);
            if (found != cosmeticExceptions.end() && !applyCosmeticExceptions(c, found->second, version)) continue;
        }
        result.push_back(*rule);
    }
    return result;
}

}  // namespace tessiva::converter::RuleFactory

