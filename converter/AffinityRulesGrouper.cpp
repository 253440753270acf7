/*
 * Sorts filter lines to blockers by the affinity blocks around them, and writes such blocks.
 * group() walks each group once, remembering whether a block is open and for which blockers;
 * parseAffinity() reads the names of an opening line. rule() goes the other way, using the same
 * name table and directives, so that its output can be read back by group().
 */
#include "converter/AffinityRulesGrouper.h"

#include <array>

#include "converter/StringUtils.h"

namespace tessiva::converter::AffinityRulesGrouper {

namespace {

// The opening is the closing text plus "(", so the closing directive is recognised by equality,
// not by prefix.
constexpr std::string_view kOpening = "!#safari_cb_affinity(";
constexpr std::string_view kClosing = "!#safari_cb_affinity";

struct Name {
    std::string_view text;
    Affinity member;
};

// In the order names are written by rule(): general, custom, other, privacy, security, social.
constexpr std::array<Name, 7> kNames{{{"general", Affinity::general()},
                                      {"custom", Affinity::custom()},
                                      {"other", Affinity::other()},
                                      {"privacy", Affinity::privacy()},
                                      {"security", Affinity::security()},
                                      {"social", Affinity::socialWidgetsAndAnnoyances()},
                                      {"all", Affinity::all()}}};

bool mentionsAdblockPlus(std::string_view line) {
    return asciiLowercase(line).find("adblock plus") != std::string::npos;
}

}  // namespace

// Strips the opening by length without comparing it, so the caller has to check the prefix first,
// as group() does.
std::optional<Affinity> parseAffinity(std::string_view t) {
    // The size test also refuses an empty pair of parentheses.
    if (t.size() <= kOpening.size() + 1 || t.back() != ')') return std::nullopt;
    const std::string_view inside = t.substr(kOpening.size(), t.size() - kOpening.size() - 1);
    // Stays empty until a known name is met, which keeps "no known name" apart from "all", whose
    // set is empty too. Unknown names are passed over: "privacy,foo" gives privacy alone.
    std::optional<Affinity> affinity;
    for (std::string_view part : splitKeepingEmpty(inside, ',')) {
        part = trimWhitespace(part, true);
        for (const Name& name : kNames) {
            if (name.text != part) continue;
            affinity = affinity.value_or(Affinity::all()).unionWith(name.member);
            break;
        }
    }
    return affinity;
}

Grouped group(const Groups& rules) {
    Grouped result;
    // Indexing creates the entry, so blockers that receive no lines still appear, with an empty
    // list.
    for (ContentBlockerType type : ContentBlockerTypes::allCases) result[type];
    for (const auto& [blocker, lines] : rules) {
        // Inside a block the lines go to `affinity` (the empty set: to every blocker).
        bool inBlock = false;
        Affinity affinity;
        // Stays valid while other entries are filled, since map references survive insertions.
        auto& own = result[blocker];
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == 0 && mentionsAdblockPlus(lines[i])) continue;
            const std::string_view t = trimWhitespace(lines[i], false);
            if (t.empty()) continue;
            // Directives start with "!" as well, so both have to be handled before the comment
            // test below drops them.
            if (t.starts_with(kOpening)) {
                const auto parsed = parseAffinity(t);
                // Blocks do not nest: a new opening replaces the current one, and one without a
                // known name ends it, sending the following lines to the group's own blocker.
                inBlock = parsed.has_value();
                affinity = parsed.value_or(Affinity::all());
                continue;
            }
            if (t == kClosing) {
                inBlock = false;
                continue;
            }
            if (t.front() == '!') continue;
            if (!inBlock) {
                own.emplace_back(t);
                continue;
            }
            // The group's own blocker gets no special treatment here: with affinity 34 (privacy 2,
            // security 32) a line goes to those two only. The empty set needs its own test because
            // contains() is false for it.
            for (ContentBlockerType type : ContentBlockerTypes::allCases)
                if (affinity.isEmpty() || affinity.contains(type)) result[type].emplace_back(t);
        }
    }
    return result;
}

std::string rule(std::string_view line, std::optional<Affinity> affinity) {
    if (!affinity) return std::string(line);
    if (trimWhitespace(line, false).empty()) return std::string(line);
    std::string names;
    if (affinity->isEmpty()) {
        names = "all";
    } else {
        for (const Name& name : kNames) {
            // The "all" entry is an empty set, which every set contains; unless skipped, it would
            // be added to each list of names.
            if (name.member.isEmpty() || !affinity->contains(name.member)) continue;
            if (!names.empty()) names += ',';
            names += name.text;
        }
    }
    // For general and privacy the first line ends in "(general,privacy)". No line break follows
    // the closing directive.
    return std::string(kOpening) + names + ")\n" + std::string(line) + "\n" + std::string(kClosing);
}

}  // namespace tessiva::converter::AffinityRulesGrouper
