/*
 * Parses the domain list of a filter rule and sorts out entries that no host could match.
 * setDomains cuts the text at separators outside regular expressions and hands each piece to
 * addDomain, which checks it, stores it as permitted or restricted and says whether it is
 * malformed. Only after the whole list is read does leaveOutMalformedDomains move such entries
 * aside, since whether they may go depends on what else the lists hold. The casts at the top rely
 * on kind_ naming the object's real class.
 */
#include "converter/Rule.h"

#include <algorithm>

#include "converter/CosmeticRule.h"
#include "converter/DomainUtils.h"
#include "converter/Idna.h"
#include "converter/NetworkRule.h"
#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {

namespace {

// A plain or wildcard domain no page's host can have: it matches nothing, and WebKit
// turns each domain into a regular expression, so its bytes may break a rule file.
bool isMalformedDomain(std::string_view domain) {
    if (domain.starts_with('/')) return false;  // a regular expression, judged where it is written
    // «example.*» is judged as «example»; a "*" anywhere else goes to the host name check below.
    if (domain.ends_with(".*")) domain.remove_suffix(2);
    const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
    // Bytes that are still non-ASCII here, as in a domain idnaToAscii could not convert, count as
    // malformed.
    return !plain && (!isASCII(domain) || !DomainUtils::isHostName(asciiLowercase(domain)));
}

}  // namespace

const NetworkRule* Rule::asNetwork() const { return isNetwork() ? static_cast<const NetworkRule*>(this) : nullptr; }
NetworkRule* Rule::asNetwork() { return isNetwork() ? static_cast<NetworkRule*>(this) : nullptr; }
const CosmeticRule* Rule::asCosmetic() const {
    return isCosmetic() ? static_cast<const CosmeticRule*>(this) : nullptr;
}
CosmeticRule* Rule::asCosmetic() { return isCosmetic() ? static_cast<CosmeticRule*>(this) : nullptr; }

// An empty list, or a separator that is doubled or stands at either end, leaves an empty piece,
// which addDomain refuses. A throw leaves the domains before the fault already stored.
void Rule::setDomains(std::string_view domains, char separator, SafariVersion version) {
    std::size_t start = 0;
    bool negated = false;
    bool nonASCII = false;
    bool inRegex = false;
    int backslashes = 0;
    bool malformed = false;
    for (std::size_t i = 0; i < domains.size(); ++i) {
        const char c = domains[i];
        const auto byte = static_cast<unsigned char>(c);
        // Inside «/…/» the separator does not split: «/a|b/|c.com» with "|" gives «/a|b/» and
        // «c.com». As `start` has already moved past a "~", a negated expression is recognised
        // too.
        if (c == '/' && i == start) {
            inRegex = true;
            backslashes = 0;
        } else if (inRegex) {
            if (c == '/') {
                // An odd run of backslashes escapes the slash.
                if (backslashes % 2 == 0) inRegex = false;
                backslashes = 0;
            } else if (c == '~') {
                throw SyntaxError::invalidModifier("Unexpected tilda character");
            } else if (byte >= 0x80) {
                nonASCII = true;
                backslashes = 0;
            } else if (c == '\\') {
                ++backslashes;
            } else {
                backslashes = 0;
            }
        } else if (c == separator) {
            malformed |= addDomain(domains.substr(start, i - start), negated, nonASCII, version);
            start = i + 1;
            negated = false;
            nonASCII = false;
            backslashes = 0;
        } else if (c == '~') {
            // Only a leading tilde negates; moving `start` past it keeps it out of the stored
            // domain.
            if (i != start) throw SyntaxError::invalidModifier("Unexpected tilda character");
            negated = true;
            start = i + 1;
        } else if (byte >= 0x80) {
            nonASCII = true;
            backslashes = 0;
        } else if (c == '\\') {
            ++backslashes;
        } else {
            backslashes = 0;
        }
    }
    malformed |= addDomain(domains.substr(std::min(start, domains.size())), negated, nonASCII, version);
    if (malformed) leaveOutMalformedDomains();
}

const std::vector<std::string>& Rule::leftOutDomains() const {
    // The shared empty list lets a reference be returned while no vector exists.
    static const std::vector<std::string> none;
    return leftOutDomains_ ? *leftOutDomains_ : none;
}

void Rule::leaveOutMalformedDomains() {
    const auto wellFormed = [](const std::vector<std::string>& domains) {
        return std::count_if(domains.begin(), domains.end(), [](const std::string& d) { return !isMalformedDomain(d); });
    };
    const auto leaveOut = [this](std::vector<std::string>& domains, std::string_view mark) {
        // Stable, so the kept domains stay in written order.
        const auto bad = std::stable_partition(domains.begin(), domains.end(),
                                               [](const std::string& d) { return !isMalformedDomain(d); });
        if (bad != domains.end() && !leftOutDomains_) leftOutDomains_ = std::make_unique<std::vector<std::string>>();
        for (auto it = bad; it != domains.end(); ++it) leftOutDomains_->push_back(std::string(mark) + *it);
        domains.erase(bad, domains.end());
    };
    // A list whose every domain is malformed fails its rule where the domains are written:
    // left out, the rule would apply everywhere.
    const auto permitted = wellFormed(permittedDomains);
    if (permitted > 0) leaveOut(permittedDomains, "");
    // With «a.com|~x>y» the permitted «a.com» still limits the rule, so «~x>y» goes. With
    // «x>y|~a.com» both lists stay as they are, since no permitted domain is well formed.
    if (permitted + wellFormed(restrictedDomains) > 0 && !(permitted == 0 && !permittedDomains.empty()))
        leaveOut(restrictedDomains, "~");
}

bool Rule::addDomain(std::string_view domain, bool negated, bool nonASCII, SafariVersion version) {
    if (domain.empty()) throw SyntaxError::invalidModifier("Empty domain");
    if (domain.size() < 2) throw SyntaxError::invalidModifier("Domain is too short: " + std::string(domain));
    std::string stored;
    if (domain.front() == '/') {
        if (domain.size() == 2 && domain[1] == '/')
            throw SyntaxError::invalidModifier("Empty regular expression for domain modifier");
        if (domain.back() != '/')
            throw SyntaxError::invalidModifier("Invalid regular expression for domain modifier: " + std::string(domain));
        if (!version.isSafari26orGreater())
            throw SyntaxError::invalidModifier("Using regular expression for domain modifier is not supported");
        stored.assign(domain);
    } else if (nonASCII) {
        // A domain that cannot be converted is kept as written and then judged malformed, so it
        // does not fail the rule here.
        auto ascii = idnaToAscii(domain);
        stored = ascii ? std::move(*ascii) : std::string(domain);
    } else {
        stored.assign(domain);
    }
    // Judged before the push, which moves `stored` away.
    const bool malformed = isMalformedDomain(stored);
    (negated ? restrictedDomains : permittedDomains).push_back(std::move(stored));
    return malformed;
}

}  // namespace tessiva::converter
