#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "converter/SafariVersion.h"

namespace tessiva::converter {

class NetworkRule;
class CosmeticRule;

// What every parsed filter rule shares: its text, the exception and important flags,
// and the domains it is limited to. Rules are shared by reference between the stages
// of one conversion (and narrowed in place), so they are held by pointer.
class Rule {
public:
    enum class Kind { network, cosmetic };

    virtual ~Rule() = default;
    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

    Kind kind() const { return kind_; }
    bool isNetwork() const { return kind_ == Kind::network; }
    bool isCosmetic() const { return kind_ == Kind::cosmetic; }
    const NetworkRule* asNetwork() const;
    NetworkRule* asNetwork();
    const CosmeticRule* asCosmetic() const;
    CosmeticRule* asCosmetic();

    const std::string& ruleText() const { return ruleText_; }
    // The filter-list line as written, which a refusal names: a line rewritten into
    // other rules first («$denyallow=», «:style()») is not the rule's own text.
    const std::string& writtenLine() const { return writtenLine_ ? *writtenLine_ : ruleText_; }
    bool isRewritten() const { return writtenLine_ != nullptr; }
    void setWrittenLine(std::shared_ptr<const std::string> line) { writtenLine_ = std::move(line); }

    bool isWhiteList = false;
    bool isImportant = false;
    std::vector<std::string> permittedDomains;
    std::vector<std::string> restrictedDomains;
    // Domains left out of the lists above: no page's host has their bytes (a path, a
    // blank, «>»…), so they match nothing, and the list names others that do.
    const std::vector<std::string>& leftOutDomains() const;

    // Parses a domain list separated by `separator` ("|" or ","): "~" restricts a
    // domain, «/…/» is a regular-expression domain (Safari 26 on), non-ASCII domains
    // are stored in their IDNA form. Throws SyntaxError::invalidModifier.
    void setDomains(std::string_view domains, char separator, SafariVersion version);

protected:
    Rule(Kind kind, std::string ruleText) : ruleText_(std::move(ruleText)), kind_(kind) {}

private:
    // True when the stored domain is one no host can match.
    bool addDomain(std::string_view domain, bool negated, bool nonASCII, SafariVersion version);
    // Moves malformed domains to leftOutDomains where the lists keep a domain that can match.
    void leaveOutMalformedDomains();

    std::string ruleText_;
    std::shared_ptr<const std::string> writtenLine_;  // only when it differs from ruleText_
    Kind kind_;
    // Rarely any: one pointer keeps every rule small.
    std::unique_ptr<std::vector<std::string>> leftOutDomains_;
};

}  // namespace tessiva::converter
