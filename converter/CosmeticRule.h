#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/Rule.h"

namespace tessiva::converter {

// The twelve markers between a cosmetic rule's domains and its content.
enum class CosmeticRuleMarker {
    elementHiding,                 // ##
    elementHidingException,        // #@#
    elementHidingExtCSS,           // #?#
    elementHidingExtCSSException,  // #@?#
    css,                           // #$#
    cssException,                  // #@$#
    cssExtCSS,                     // #$?#
    cssExtCSSException,            // #@$?#
    javascript,                    // #%#
    javascriptException,           // #@%#
    html,                          // $$
    htmlException,                 // $@$
};

std::string_view markerText(CosmeticRuleMarker marker);
std::optional<CosmeticRuleMarker> markerFromText(std::string_view text);

struct MarkerLocation {
    long index = -1;  // byte offset of the marker, -1 when there is none
    std::optional<CosmeticRuleMarker> marker;
};

// The first marker in the text; texts of two bytes or less and texts starting with
// "@" or "|" (network rules) have none.
MarkerLocation findCosmeticRuleMarker(std::string_view ruleText);

// Element hiding, CSS injection, extended CSS, script and scriptlet rules.
class CosmeticRule final : public Rule {
public:
    // Parses the whole text for the target version; throws SyntaxError on any fault.
    CosmeticRule(std::string ruleText, SafariVersion version);

    std::string content;
    bool isElemhide = false;
    bool isInjectCss = false;
    bool isExtendedCss = false;
    bool isScript = false;
    bool isScriptlet = false;
    // Hiding whose selector names a pseudo-class or pseudo-element the installed WebKit
    // was not asked about: it gets an entry of its own, so that if WebKit drops it, it
    // does not take other selectors with it.
    bool unconfirmedByWebKit = false;
    // Declarations of a style block that are not «name: value», left out of `content`
    // as a browser leaves them out.
    std::vector<std::string> droppedDeclarations;
    std::optional<std::string> pathModifier;
    std::optional<std::string> pathRegExpSource;

    // True when the content needs the extended-CSS page script on `version`.
    static bool isExtendedCssContent(std::string_view content, SafariVersion version);
    // A pseudo-class name («has-text», «-abp-contains»…) of the extended-CSS script.
    static bool isExtendedPseudoClass(std::string_view name);

private:
    // A hiding selector WebKit would not parse never reaches a blocker: it becomes
    // extended CSS or CSS injection, or the rule is refused.
    void classifySelector(SafariVersion version);
    // The selector of a CSS injection rule, likewise: a style no style sheet parses is
    // never injected.
    void classifyStyleSelector(SafariVersion version);
    // Style text is read as CSS, whichever marker brought it: what it is, and whether it
    // loads anything, decide before it goes anywhere.
    void readStyle();
    // The style block of an extended selector, whose selector is no CSS.
    void readExtendedStyle();
    // A «{ remove: true; }» style becomes extended CSS.
    void markRemoval();
    void setCosmeticRuleDomains(std::string_view domains, SafariVersion version);
    std::optional<std::string_view> parseModifiers(std::string_view domains, SafariVersion version);
    void applyModifier(std::string_view name, std::string_view value, SafariVersion version);
};

}  // namespace tessiva::converter
