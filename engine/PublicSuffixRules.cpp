/*
 * Finds a host's public suffix by trying wildcard rules first, then ordinary ones, with the last
 * label as the fallback. Rules are stored with a leading dot, so one is put before the host where
 * the host itself may be the rule, and is cut off the match again. effectiveTLDPlusOne() extends
 * that suffix by one label.
 */
#include <vector>

#include "engine/HostLabels.h"
#include "engine/PublicSuffixList.h"

namespace tessiva::engine {

namespace {

PublicSuffix fromMatch(const SuffixMatch& m) { return {m.first.substr(1), m.second == 0}; }

}  // namespace

PublicSuffixRules::PublicSuffixRules(ByteArraySuffixTrie common, ByteArraySuffixTrie negated,
                                     ByteArraySuffixTrie asterisk)
    : common_(std::move(common)), negated_(std::move(negated)), asterisk_(std::move(asterisk)) {}

std::optional<PublicSuffix> PublicSuffixRules::parsePublicSuffix(std::string_view host) const {
    std::string dotted;
    dotted.reserve(host.size() + 1);
    dotted.push_back('.');
    dotted.append(host);

    // Searched without the added dot, so "*.ck", stored as ".ck", does not apply to "ck" itself.
    // For "a.b.ck" front is "a.b" and the suffix "b.ck"; for "b.ck" front has no dot and the whole
    // host is the suffix.
    if (auto a = asterisk_.findLongestSuffix(host)) {
        bool icann = a->second == 0;
        if (negated_.findLongestSuffix(dotted)) return PublicSuffix{a->first.substr(1), icann};
        if (a->first.size() < host.size()) {
            std::string_view front = host.substr(0, host.size() - a->first.size());
            std::size_t dot = front.rfind('.');
            if (!front.empty() && dot != std::string_view::npos && dot + 1 < front.size())
                return PublicSuffix{std::string(front.substr(dot + 1)) + a->first, icann};
        }
        return PublicSuffix{std::string(host), icann};
    }
    if (auto c = common_.findLongestSuffix(dotted)) return fromMatch(*c);
    if (auto a2 = asterisk_.findLongestSuffix(dotted)) {
        if (hostLabels(std::string_view(a2->first).substr(1)).size() < hostLabels(host).size()) return fromMatch(*a2);
    }
    // With no rule, "host.foo" yields "foo", marked as not ICANN.
    std::size_t dot = host.rfind('.');
    if (dot != std::string_view::npos) {
        if (dot + 1 == host.size()) return std::nullopt;
        return PublicSuffix{std::string(host.substr(dot + 1)), false};
    }
    if (host.empty()) return std::nullopt;
    return PublicSuffix{std::string(host), false};
}

std::optional<std::string> PublicSuffixRules::effectiveTLDPlusOne(std::string_view host) const {
    auto suffix = parsePublicSuffix(host);
    if (!suffix || suffix->suffix == host) return std::nullopt;
    if (suffix->suffix.size() > host.size()) return std::nullopt;
    auto rest = hostLabels(host.substr(0, host.size() - suffix->suffix.size()));
    if (rest.empty()) return std::nullopt;
    return std::string(rest.back()) + "." + suffix->suffix;
}

}  // namespace tessiva::engine
