/*
 * Runs one conversion from rule lines to content-blocker JSON and advanced-rules text.
 * convertArray parses the lines, splits the rules into two lists that may share a rule, checks the
 * scriptlets, filters the exceptions, compiles the rest and has createSafariJSON cut and write the
 * entries. One ErrorsCounter passes through parsing, the scriptlet check and the entry factory, so
 * it is emptied only at the end. The order of the stages also fixes what each count in the result
 * means.
 */
#include "converter/ContentBlockerConverter.h"

#include "converter/BlockerEntryEncoder.h"
#include "converter/BlockerEntryFactory.h"
#include "converter/ConverterLogger.h"
#include "converter/ScriptletParser.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

namespace {

using Option = NetworkRule::Option;

// One of these on an allowlist rule is enough to send it to both lists, because the test is
// containsAny. A rule with only elemhide therefore goes the same way as one with document.
constexpr Option kHidingAndDocumentOptions = Option::elemhide | Option::generichide | Option::specifichide | Option::document;

// The engine reads each scriptlet call back with the scriptlet parser and would skip
// one it cannot read at every page: such a rule is counted and reported here instead.
void dropUnreadableScriptlets(std::vector<RulePtr>& advanced, ErrorsCounter& errorsCounter) {
    // The predicate also reports, which works because erase_if applies it exactly once to each
    // element. The rules that stay keep their order.
    std::erase_if(advanced, [&](const RulePtr& rule) {
        const CosmeticRule* cosmetic = rule->asCosmetic();
        if (cosmetic == nullptr || !cosmetic->isScriptlet) return false;
        try {
            ScriptletParser::parse(cosmetic->content);
            return false;
        } catch (const SyntaxError& error) {
            errorsCounter.add(rule->writtenLine(), error.message(), rule->isRewritten());
            Logger::logLazy([&] {
                return "(ContentBlockerConverter) - Unexpected error: " + error.description() +
                       " while reading scriptlet of: " + rule->ruleText();
            });
            return true;
        }
    });
}

}  // namespace

// Neither list gets a rule that is neither network nor cosmetic. Both lists keep the order of the
// input.
ContentBlockerConverter::SplitRules ContentBlockerConverter::splitSafariAndAdvancedRules(
    const std::vector<RulePtr>& rules) {
    SplitRules split;
    split.safari.reserve(rules.size());
    for (const RulePtr& rule : rules) {
        if (const NetworkRule* network = rule->asNetwork()) {
            if (!network->isWhiteList) {
                split.safari.push_back(rule);
            } else if (containsAny(network->enabledOptions, kHidingAndDocumentOptions)) {
                // This test must come before the one for jsinject. A rule with elemhide and
                // jsinject lands in both lists here; tested the other way round it would reach the
                // advanced list alone.
                split.safari.push_back(rule);
                split.advanced.push_back(rule);
            } else if (containsAll(network->enabledOptions, Option::jsinject)) {
                split.advanced.push_back(rule);
            } else {
                split.safari.push_back(rule);
            }
        } else if (const CosmeticRule* cosmetic = rule->asCosmetic()) {
            // Scriptlets need no test of their own, since isScriptlet is only set on rules that
            // have isScript.
            if (cosmetic->isScript || cosmetic->isExtendedCss || cosmetic->isInjectCss)
                split.advanced.push_back(rule);
            else
                split.safari.push_back(rule);
        }
    }
    return split;
}

ContentBlockerConverter::SafariJSON ContentBlockerConverter::createSafariJSON(
    CompilationResult compiled, std::int64_t rulesLimit, std::optional<std::int64_t> maxJsonSizeBytes) {
    SafariJSON out;
    // A negative limit is raised to 0 before the cast, as -1 would otherwise become the largest
    // size_t and switch the cut off.
    out.discarded = static_cast<std::int64_t>(compiled.cutTo(static_cast<std::size_t>(std::max<std::int64_t>(rulesLimit, 0))));
    const std::size_t kept = compiled.size();
    if (kept == 0) {
        out.json = std::string(ConversionResult::EMPTY_RESULT_JSON);
        return out;
    }
    // Each bucket is freed once written: the entries and their text are never both
    // held whole.
    BlockerEntryEncoder::Writer writer(maxJsonSizeBytes, kept);
    bool fits = true;
    for (std::vector<BlockerEntry>* bucket : compiled.bucketsInEmissionOrder()) {
        for (const BlockerEntry& entry : *bucket) {
            // Once an append fails, fits stays false and no later entry is tried. The break leaves
            // only the inner loop, so the remaining buckets are still visited and freed.
            fits = fits && writer.append(entry);
            if (!fits) break;
        }
        // Swapping with a temporary gives the memory back at once, where clear() would keep the
        // capacity.
        std::vector<BlockerEntry>().swap(*bucket);
    }
    // Adds what the byte budget kept out to what the limit cut. With 100 entries, a limit of 80
    // and room for 70, this is 20 + 10 = 30.
    out.discarded += static_cast<std::int64_t>(kept) - writer.count();
    if (writer.count() == 0) {
        out.json = std::string(ConversionResult::EMPTY_RESULT_JSON);
        return out;
    }
    // Read before the writer is moved from in the next step.
    out.written = writer.count();
    out.json = std::move(writer).finish().json;
    return out;
}

ConversionResult ContentBlockerConverter::convertArray(std::span<const std::string> rules, SafariVersion safariVersion,
                                                       bool advancedBlocking,
                                                       std::optional<std::int64_t> maxJsonSizeBytes,
                                                       std::stop_token progress) {
    ErrorsCounter errorsCounter;
    if (progress.stop_requested()) return ConversionResult::cancelled();

    // Each stage lets go of what the next one does not need: the rules are freed as
    // they are compiled, the entries as they are written.
    ConversionResult result;
    SplitRules split;
    {
        const std::vector<RulePtr> parsed = RuleFactory::createRules(rules, safariVersion, &errorsCounter);
        // Counts the rules that parsing returned, not the lines passed in.
        result.sourceRulesCount = static_cast<std::int64_t>(parsed.size());
        split = splitSafariAndAdvancedRules(parsed);
    }
    // Done before the advanced rules are counted, and also without advancedBlocking, so
    // errorsCount does not depend on that flag.
    dropUnreadableScriptlets(split.advanced, errorsCounter);
    // Taken before the exception step, so rules that step removes are still in this count.
    result.sourceSafariCompatibleRulesCount = static_cast<std::int64_t>(split.safari.size());
    std::vector<RulePtr> filtered = RuleFactory::filterOutExceptions(split.safari, safariVersion);
    std::vector<RulePtr>().swap(split.safari);
    if (progress.stop_requested()) return ConversionResult::cancelled();

    if (advancedBlocking) {
        result.advancedRulesCount = static_cast<std::int64_t>(split.advanced.size());
        if (!split.advanced.empty()) {
            // One newline between each two rules: texts of 10 and 5 bytes need 1 + 15 = 16. The
            // check for an empty list above keeps size() - 1 from wrapping.
            std::size_t length = split.advanced.size() - 1;
            for (const RulePtr& rule : split.advanced) length += rule->ruleText().size();
            std::string text;
            text.reserve(length);
            for (std::size_t i = 0; i < split.advanced.size(); ++i) {
                if (i > 0) text += '\n';
                text += split.advanced[i]->ruleText();
            }
            result.advancedRulesText = std::move(text);
        }
    }
    std::vector<RulePtr>().swap(split.advanced);

    // The compiler holds a reference to the factory, so the factory must be declared first and
    // outlive it.
    BlockerEntryFactory factory(errorsCounter, safariVersion);
    Compiler compiler(factory);
    CompilationResult compiled = compiler.compile(std::move(filtered), progress);

    SafariJSON json = createSafariJSON(std::move(compiled), safariVersion.rulesLimit(), maxJsonSizeBytes);
    result.safariRulesJSON = std::move(json.json);
    result.safariRulesCount = json.written;
    result.discardedSafariRules = json.discarded;

    // Read only after compiling, since the factory was handed the same counter.
    result.errorsCount = errorsCounter.getCount();
    result.refusedRules = errorsCounter.takeRefused();
    result.domainsLeftOut = errorsCounter.takeDomainsLeftOut();
    Logger::logLazy([&] { return "(ContentBlockerConverter) - Compilation result: " + result.description(); });
    return result;
}

std::string ContentBlockerConverter::createAllowlistRule(std::string_view domain) {
    return "@@||" + std::string(domain) + "$document";
}

std::optional<std::string> ContentBlockerConverter::createInvertedAllowlistRule(
    const std::vector<std::string>& domains) {
    std::string joined;
    for (const auto& domain : domains) {
        if (domain.empty()) continue;
        // The first "~" comes from the literal in the return below, so only later domains bring
        // their own. "a", "" and "b" join to "a|~b".
        if (!joined.empty()) joined += "|~";
        joined += domain;
    }
    // Without this the rule would end in "domain=~" and name no domain.
    if (joined.empty()) return std::nullopt;
    return "@@||*$document,domain=~" + joined;
}

}  // namespace tessiva::converter
