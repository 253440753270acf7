/*
 * Indexes filter rules by their position in the storage and finds those that apply to a request.
 * build() files each rule under its permitted domains, under one shortcut or in the tail, and
 * indexData() and fromIndexData() carry that index to bytes and back. findAll() gathers candidate
 * positions from all three, loads the rules through ruleAt(), tests them in full with matches(),
 * and lets the chosen network rule remove cosmetic ones. The index only narrows the search: a
 * surplus candidate costs time, while a rule missing from it is not found.
 */
#include "engine/FilterEngine.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "engine/DomainMatch.h"
#include "engine/FileBytes.h"
#include "engine/HostLabels.h"
#include "engine/RegexCache.h"
#include "engine/UrlParts.h"

namespace tessiva::engine {

namespace {

// Joins the labels from index `from` on with dots: a, b, com with from = 1 gives "b.com". An index
// past the end gives an empty string.
std::string joinFrom(const std::vector<std::string_view>& labels, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < labels.size(); ++i) {
        if (i > from) out.push_back('.');
        out.append(labels[i]);
    }
    return out;
}

// The host, its parents, then the wildcard forms under its public suffix.
std::vector<std::string> domainCandidates(std::string_view host, const PublicSuffixRules& psl) {
    // For the host a.example.co.uk with the public suffix co.uk the list is a.example.co.uk,
    // example.co.uk, co.uk, uk, then a.example.* and example.*.
    std::vector<std::string> out;
    if (host.empty()) return out;
    out.emplace_back(host);
    auto labels = hostLabels(host);
    for (std::size_t i = 1; i < labels.size(); ++i) out.push_back(joinFrom(labels, i));

    auto suffix = psl.parsePublicSuffix(host);
    if (!suffix) return out;
    std::string tail = "." + suffix->suffix;
    // A host with nothing in front of its suffix has no wildcard form; leaving here also keeps the
    // subtraction below from wrapping around.
    if (host.size() <= tail.size() || !host.ends_with(tail)) return out;
    std::string_view prefix = host.substr(0, host.size() - tail.size());
    out.push_back(std::string(prefix) + ".*");
    auto prefixLabels = hostLabels(prefix);
    for (std::size_t i = 1; i < prefixLabels.size(); ++i) out.push_back(joinFrom(prefixLabels, i) + ".*");
    return out;
}

// One request in the forms the tests need, prepared once and shared by all candidates. `request`
// is a reference, so the caller's object must outlive this one.
struct PreparedRequest {
    const Request& request;
    UrlParts parts;
    icu::UnicodeString url;
    std::optional<icu::UnicodeString> pathAndQuery;  // made on first use

    const icu::UnicodeString& pathText() {
        if (!pathAndQuery) {
            std::string text(parts.path);
            if (parts.query && !parts.query->empty()) {
                text.push_back('?');
                text.append(*parts.query);
            }
            pathAndQuery = icu::UnicodeString::fromUTF8(text);
        }
        return *pathAndQuery;
    }
};

// Every condition the rule sets must hold, and one it leaves unset is passed over. The domain and
// flag tests come before the regular expressions, so a rule they refuse costs no search, and the
// path text is built only when a rule gets as far as its path expression.
bool matches(const FilterRule& rule, PreparedRequest& req, const PublicSuffixRules& psl) {
    std::string_view host = req.parts.host;
    if (host.empty()) return false;
    if (!rule.permittedDomains.empty()) {
        bool any = false;
        for (const auto& d : rule.permittedDomains) {
            if (isDomainOrSubdomain(host, d, psl)) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    // A restriction wins over a permission: with example.com permitted and shop.example.com
    // restricted, a page on shop.example.com is refused.
    for (const auto& d : rule.restrictedDomains)
        if (isDomainOrSubdomain(host, d, psl)) return false;
    if (rule.thirdParty && *rule.thirdParty != req.request.thirdParty) return false;
    if (rule.subdocument && *rule.subdocument != req.request.subdocument) return false;
    if (rule.urlRegex && !regex::search(*rule.urlRegex, req.url)) return false;
    if (rule.pathRegex && !regex::search(*rule.pathRegex, req.pathText())) return false;
    return true;
}

bool isCss(const FilterRule& r) { return r.action.intersects(Action::cssDisplayNone | Action::cssInject); }
bool isScript(const FilterRule& r) { return r.action.intersects(Action::scriptlet | Action::scriptInject); }
// A rule that has only restricted domains counts as generic too.
bool isGeneric(const FilterRule& r) { return r.permittedDomains.empty(); }

// disableGenericCSS and disableSpecificCSS split the CSS rules by whether they name permitted
// domains, so together they reach as far as disableCSS. Script rules yield only to disableScript.
bool disabledBy(const FilterRule& cosmetic, const FilterRule& disabling) {
    const Action a = disabling.action;
    if (a.contains(Action::disableCSS) && isCss(cosmetic)) return true;
    if (a.contains(Action::disableScript) && isScript(cosmetic)) return true;
    if (a.contains(Action::disableGenericCSS) && isCss(cosmetic) && isGeneric(cosmetic)) return true;
    if (a.contains(Action::disableSpecificCSS) && isCss(cosmetic) && !isGeneric(cosmetic)) return true;
    return false;
}

}  // namespace

// `psl` is kept as a reference, so the object passed in must live as long as the engine.
FilterEngine::FilterEngine(std::shared_ptr<FilterRuleStorage> storage, ByteArrayTrie domains, ByteArrayTrie shortcuts,
                           std::vector<std::uint32_t> tail, const PublicSuffixRules& psl)
    : storage_(std::move(storage)),
      domainTrie_(std::move(domains)),
      shortcutsTrie_(std::move(shortcuts)),
      tailIndices_(std::move(tail)),
      psl_(psl) {}

std::shared_ptr<FilterEngine> FilterEngine::build(std::shared_ptr<FilterRuleStorage> storage,
                                                  const PublicSuffixRules& psl) {
    TrieNode domains;
    TrieNode shortcuts;
    std::unordered_map<std::string, std::uint32_t> useCount;
    std::vector<std::uint32_t> tail;

    auto it = storage->makeIterator();
    while (auto entry = it.next()) {
        const auto& [index, rule] = *entry;
        const std::uint32_t p = index.offset;
        // A rule with permitted domains is filed under every one of them and under no shortcut;
        // its other conditions are left to matches().
        if (!rule.permittedDomains.empty()) {
            for (const auto& domain : rule.permittedDomains) domains.insert(domain, {p});
            continue;
        }
        std::vector<std::string> candidates = isRegexPattern(rule.urlPattern) && rule.urlRegex
                                                  ? FilterRule::extractRegexShortcuts(*rule.urlRegex)
                                                  : FilterRule::extractShortcuts(rule.urlPattern);
        if (candidates.empty()) {
            tail.push_back(p);
            continue;
        }
        // The least-used shortcut spreads rules over the trie; ties go to the longest,
        // then the first.
        const std::string* best = nullptr;
        std::uint32_t bestCount = 0;
        // With "ads" already used twice and "track" once, "track" is chosen; with both unused,
        // "track" is chosen again as the longer one.
        for (const auto& c : candidates) {
            auto found = useCount.find(c);
            std::uint32_t count = found == useCount.end() ? 0 : found->second;
            if (!best || count < bestCount || (count == bestCount && c.size() > best->size())) {
                best = &c;
                bestCount = count;
            }
        }
        ++useCount[*best];
        shortcuts.insert(*best, {p});
    }
    try {
        return std::shared_ptr<FilterEngine>(
            new FilterEngine(std::move(storage), ByteArrayTrie(domains), ByteArrayTrie(shortcuts), std::move(tail), psl));
    } catch (const flat::TrieFormatError& e) {
        throw FilterEngineError(std::string("Index does not fit its format: ") + e.what());
    }
}

// The layout is the magic, then the domain trie, the shortcuts trie and the tail, each behind a
// little-endian 32-bit count. The first two counts are in bytes, the third in positions. With 10
// and 20 trie bytes and 3 positions the total is 16 + 10 + 20 + 12 = 58 bytes.
bytes::Buffer FilterEngine::indexData() const {
    const auto& d = domainTrie_.write();
    const auto& s = shortcutsTrie_.write();
    if (tailIndices_.size() > 0xFFFFFFFFu) throw FilterEngineError("Too many tail positions for the index format.");
    bytes::Buffer out;
    out.reserve(16 + d.size() + s.size() + 4 * tailIndices_.size());
    for (char c : {'F', 'I', 'L', 'T'}) out.push_back(static_cast<std::uint8_t>(c));
    bytes::putU32LE(out, static_cast<std::uint32_t>(d.size()));
    out.insert(out.end(), d.begin(), d.end());
    bytes::putU32LE(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    bytes::putU32LE(out, static_cast<std::uint32_t>(tailIndices_.size()));
    for (std::uint32_t p : tailIndices_) bytes::putU32LE(out, p);
    return out;
}

std::shared_ptr<FilterEngine> FilterEngine::load(std::shared_ptr<FilterRuleStorage> storage,
                                                 const std::filesystem::path& indexFile,
                                                 const PublicSuffixRules& psl) {
    return fromIndexData(std::move(storage), readWholeFile(indexFile), psl);
}

namespace {

// Every position the index names must be the start of a record of this rules file, or
// lookups would read another rule's bytes or nothing at all.
void checkPositions(const std::vector<std::uint32_t>& records, const ByteArrayTrie& domains,
                    const ByteArrayTrie& shortcuts, const std::vector<std::uint32_t>& tail) {
    const auto checkAll = [&](const std::vector<std::uint32_t>& positions) {
        for (std::uint32_t position : positions) {
            // Binary search needs `records` in ascending order, which a caller that passes its own
            // list must keep to.
            if (!std::binary_search(records.begin(), records.end(), position)) {
                throw FilterEngineError("Index names a rule at " + std::to_string(position) +
                                        " that the rules file does not hold.");
            }
        }
    };
    checkAll(tail);
    checkAll(domains.allPayloads());
    checkAll(shortcuts.allPayloads());
}

}  // namespace

std::vector<std::uint32_t> FilterEngine::recordsOf(const FilterRuleStorage& storage,
                                                   const FilterRuleStorage::BytesObserver& observe) {
    try {
        return storage.recordOffsets(observe);
    } catch (const FilterRuleStorageError& e) {
        throw FilterEngineError(std::string("Rules file is damaged: ") + e.what());
    }
}

std::shared_ptr<FilterEngine> FilterEngine::fromIndexData(std::shared_ptr<FilterRuleStorage> storage,
                                                          const bytes::Buffer& data, const PublicSuffixRules& psl) {
    // Read in a statement of its own, before `storage` is moved from; within one call the order in
    // which the arguments are evaluated would not be fixed.
    const auto records = recordsOf(*storage);
    return fromIndexData(std::move(storage), data, records, psl);
}

std::shared_ptr<FilterEngine> FilterEngine::fromIndexData(std::shared_ptr<FilterRuleStorage> storage,
                                                          const bytes::Buffer& data,
                                                          const std::vector<std::uint32_t>& records,
                                                          const PublicSuffixRules& psl) {
    // The sizes are 64-bit so that sums of 32-bit counts taken from the data cannot wrap. Each
    // count is read only after a check that its four bytes are there.
    const std::uint64_t size = data.size();
    const std::uint8_t* p = data.data();
    if (size < 4) throw FilterEngineError("Index file too small to contain magic bytes.");
    if (std::string_view(reinterpret_cast<const char*>(p), 4) != "FILT") throw FilterEngineError("File magic mismatch.");
    if (size < 8) throw FilterEngineError("Not enough bytes to read domainData size.");
    const std::uint64_t d = bytes::getU32LE(p + 4);
    if (size < 8 + d) throw FilterEngineError("Not enough bytes to read domain trie data.");
    if (size < 12 + d) throw FilterEngineError("Not enough bytes to read shortcutsData size.");
    const std::uint64_t s = bytes::getU32LE(p + 8 + d);
    if (size < 12 + d + s) throw FilterEngineError("Not enough bytes to read shortcuts trie data.");
    if (size < 16 + d + s) throw FilterEngineError("Not enough bytes to read tailIndices count.");
    const std::uint64_t t = bytes::getU32LE(p + 12 + d + s);
    if (size < 16 + d + s + 4 * t) throw FilterEngineError("Not enough bytes to read all tailIndices.");

    std::optional<ByteArrayTrie> domains;
    std::optional<ByteArrayTrie> shortcuts;
    try {
        domains.emplace(bytes::Buffer(p + 8, p + 8 + d));
    } catch (const flat::TrieFormatError&) {
        throw FilterEngineError("Domain trie data is damaged.");
    }
    try {
        shortcuts.emplace(bytes::Buffer(p + 12 + d, p + 12 + d + s));
    } catch (const flat::TrieFormatError&) {
        throw FilterEngineError("Shortcuts trie data is damaged.");
    }
    // `t` has been checked against the bytes present, so a count alone cannot ask for more memory
    // than the data backs.
    std::vector<std::uint32_t> tail(t);
    for (std::uint64_t i = 0; i < t; ++i) tail[i] = bytes::getU32LE(p + 16 + d + s + 4 * i);
    checkPositions(records, *domains, *shortcuts, tail);
    return std::shared_ptr<FilterEngine>(
        new FilterEngine(std::move(storage), std::move(*domains), std::move(*shortcuts), std::move(tail), psl));
}

// The lock is released while the rule is read from the storage, so a slow read does not hold up
// other lookups. Two threads may then load the same position; the later one replaces the cached
// entry, and the earlier RuleRef stays valid through its own share. A rule that cannot be read
// gives null and is not cached, so the next lookup tries again.
RuleRef FilterEngine::ruleAt(std::uint32_t position) const {
    {
        std::lock_guard guard(rulesCacheLock_);
        if (auto it = rulesCache_.find(position); it != rulesCache_.end()) return it->second;
    }
    RuleRef rule;
    try {
        rule = std::make_shared<const FilterRule>((*storage_)[FilterRuleStorage::Index{position}]);
    } catch (const std::exception&) {
        return nullptr;
    }
    std::lock_guard guard(rulesCacheLock_);
    rulesCache_[position] = rule;
    return rule;
}

std::vector<RuleRef> FilterEngine::findAll(const Request& request) const {
    PreparedRequest req{request, UrlParts::parse(request.url), icu::UnicodeString::fromUTF8(request.url), {}};
    if (req.parts.host.empty()) return {};

    std::vector<std::uint32_t> domainPositions;
    for (const auto& candidate : domainCandidates(req.parts.host, psl_))
        domainTrie_.collectPayload(candidate, domainPositions);
    std::vector<std::uint32_t> shortcutPositions;
    std::string_view url = request.url;
    // Queries the trie from each byte of the URL, so a shortcut is found wherever it begins.
    for (std::size_t i = 0; i < url.size(); ++i) shortcutsTrie_.collectPayload(url.substr(i), shortcutPositions);

    std::unordered_set<std::uint32_t> accepted;
    RuleRef networkRule;
    std::vector<RuleRef> cosmeticRules;
    const std::vector<std::uint32_t>* lists[] = {&domainPositions, &shortcutPositions, &tailIndices_};
    for (const auto* list : lists) {
        for (std::uint32_t p : *list) {
            // A position can turn up more than once, for example under both a host and its parent
            // domain; noting the accepted ones keeps a rule from being returned twice.
            if (accepted.count(p)) continue;
            RuleRef rule = ruleAt(p);
            if (!rule || !matches(*rule, req, psl_)) continue;
            accepted.insert(p);
            if (rule->action.intersects(Action::network)) {
                // Only one network rule is kept: the highest priority, and on a tie the one
                // visited last, the tail coming after both tries.
                if (!networkRule || rule->priority >= networkRule->priority) networkRule = rule;
            } else if (rule->action.intersects(Action::cosmetic)) {
                cosmeticRules.push_back(rule);
            }
        }
    }
    // The filtering waits until all lists are done, since a network rule may turn up after
    // cosmetic rules it disables. The network rule itself is not returned.
    if (!networkRule) return cosmeticRules;
    std::vector<RuleRef> kept;
    for (auto& rule : cosmeticRules)
        if (!disabledBy(*rule, *networkRule)) kept.push_back(std::move(rule));
    return kept;
}

}  // namespace tessiva::engine
