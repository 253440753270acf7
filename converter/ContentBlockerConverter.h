#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "converter/Compiler.h"
#include "converter/ConversionResult.h"
#include "converter/RuleFactory.h"
#include "converter/SafariVersion.h"

namespace tessiva::converter {

// Versions of the converter and of the page libraries it is paired with, shown in the
// application's list of components.
namespace ContentBlockerConverterVersion {
inline constexpr std::string_view library = "4.3.0";
inline constexpr std::string_view scriptlets = "2.3.1";
inline constexpr std::string_view extendedCSS = "2.1.1";
}  // namespace ContentBlockerConverterVersion

// The front door of the converter: the rule lines of one content blocker in, its
// content-blocker JSON and advanced-rules text out. Pure: no files, no shared state;
// calls may run concurrently on any threads.
class ContentBlockerConverter {
public:
    ContentBlockerConverter() = default;
    virtual ~ContentBlockerConverter() = default;

    // Parses `rules` (one filter rule per line, in filter order), sets apart the rules
    // only the advanced-blocking engine can apply, applies $badfilter and exceptions,
    // compiles, cuts to `safariVersion.rulesLimit()` and to `maxJsonSizeBytes` (UTF-8
    // bytes of the JSON, none for no budget) and writes the JSON. Never throws: bad
    // rules are counted in errorsCount. The advanced-rules text is filled only when
    // `advancedBlocking` is set.
    //
    // `progress` is read before parsing, after the exception step (a stop gives
    // ConversionResult::cancelled()) and twice while compiling (a stop there gives the
    // placeholder JSON with the parse counts and advanced rules still filled in).
    virtual ConversionResult convertArray(std::span<const std::string> rules, SafariVersion safariVersion,
                                          bool advancedBlocking = false,
                                          std::optional<std::int64_t> maxJsonSizeBytes = std::nullopt,
                                          std::stop_token progress = {});

    // "@@||" + domain + "$document", the domain taken as it is.
    static std::string createAllowlistRule(std::string_view domain);
    // "@@||*$document,domain=~a|~b" for the non-empty domains; nothing when none is left.
    static std::optional<std::string> createInvertedAllowlistRule(const std::vector<std::string>& domains);

    struct SafariJSON {
        std::string json;
        std::int64_t written = 0;
        std::int64_t discarded = 0;
    };
    // Cuts the entries to `rulesLimit` (blocking and hiding entries go first, every
    // exception stays) and writes the buckets in writing order within the byte budget;
    // the placeholder JSON when nothing is written.
    static SafariJSON createSafariJSON(CompilationResult compiled, std::int64_t rulesLimit,
                                       std::optional<std::int64_t> maxJsonSizeBytes);

    struct SplitRules {
        std::vector<RulePtr> safari;
        std::vector<RulePtr> advanced;
    };
    // Rules for the content blocker and rules for the advanced-blocking engine (an
    // allowlist rule that also turns off page scripts or hiding goes to both).
    static SplitRules splitSafariAndAdvancedRules(const std::vector<RulePtr>& rules);
};

}  // namespace tessiva::converter
