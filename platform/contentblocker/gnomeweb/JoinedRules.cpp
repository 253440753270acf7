/*
 * Joins rule lists by the compact JSON text of each entry, keeping the latest copy. Nothing is
 * erased from entries_: a rule that moved, was left out by leaveOutPast() or was cut by cutTo() is
 * only marked dropped, so the indexes in places_ stay valid. live_ counts the entries not marked,
 * and json() writes just those, in order.
 */
#include "platform/contentblocker/gnomeweb/JoinedRules.h"

#include <utility>

namespace tessiva::platform {
namespace {

// An entry of any other shape is no exception, so cutTo() lets it go before the exceptions.
bool isException(const nlohmann::ordered_json& rule) {
    if (!rule.is_object()) return false;
    const auto action = rule.find("action");
    if (action == rule.end() || !action->is_object()) return false;
    const auto type = action->find("type");
    return type != action->end() && *type == "ignore-previous-rules";
}

}  // namespace

JoinedRules::JoinedRules(const std::string& placeholders) {
    const auto parsed = nlohmann::ordered_json::parse(placeholders, nullptr, false);
    if (!parsed.is_array()) return;
    // Matched by dumped text: spacing makes no difference, the order of keys does.
    for (const auto& entry : parsed) placeholders_.insert(entry.dump());
}

bool JoinedRules::append(const std::string& rules) {
    auto parsed = nlohmann::ordered_json::parse(rules, nullptr, false);
    if (!parsed.is_array()) return false;
    const std::size_t blocker = ++appended_;
    for (auto& rule : parsed) {
        auto text = rule.dump();
        if (placeholders_.count(text)) continue;
        auto [place, added] = places_.try_emplace(std::move(text), entries_.size());
        // A list that repeats a rule counts once: for a rule twice in list 1 and then in list 2,
        // the count goes 1, 1, 2.
        std::size_t blockers = 1;
        if (!added) {
            auto& earlier = entries_[place->second];
            blockers = earlier.blockers + (earlier.lastBlocker == blocker ? 0 : 1);
        }
        // An earlier copy still live gives way to the new one, so live_ stays; one dropped before
        // comes back and adds one.
        if (added || std::exchange(entries_[place->second].dropped, true)) ++live_;
        place->second = entries_.size();
        entries_.push_back({std::move(rule), blockers, blocker});
    }
    return true;
}

bool JoinedRules::holdsRules(const std::string& rules) const {
    // Read only up to the first entry that is not a placeholder: mostly a list's first.
    struct Found {};
    using Event = nlohmann::ordered_json::parse_event_t;
    bool list = false;
    try {
        (void)nlohmann::ordered_json::parse(
            rules,
            [&](int depth, Event event, nlohmann::ordered_json& parsed) {
                if (depth == 0 && event == Event::array_start) list = true;
                const bool entry = event == Event::object_end || event == Event::array_end || event == Event::value;
                // Entries of the outer array end at depth 1; deeper values are parts of a rule.
                // Found passes out through parse(), since allow_exceptions covers only parse
                // errors.
                if (list && depth == 1 && entry && !placeholders_.count(parsed.dump())) throw Found{};
                return true;
            },
            /*allow_exceptions=*/false);
    } catch (const Found&) {
        return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> JoinedRules::leaveOutPast(const Bound& bound) {
    std::vector<std::string> texts;
    std::vector<std::size_t> placeOf;  // in entries_
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].dropped) continue;
        texts.push_back(entries_[i].rule.dump());
        placeOf.push_back(i);
    }
    std::vector<std::pair<std::string, std::string>> leftOut;
    // `at` counts live rules only: with entry 1 of 0, 1, 2 dropped, place 1 is entry 2. A place
    // past the end or named twice is skipped, so live_ falls once per rule.
    for (auto& [at, why] : bound(texts)) {
        if (at >= placeOf.size()) continue;
        Entry& entry = entries_[placeOf[at]];
        if (std::exchange(entry.dropped, true)) continue;
        --live_;
        leftOut.emplace_back(std::move(texts[at]), std::move(why));
    }
    return leftOut;
}

std::size_t JoinedRules::cutTo(std::size_t limit) {
    if (live_ <= limit) return 0;
    const std::size_t cut = live_ - limit;
    enum class Kind { listRule, sharedRule, exception };
    const auto kindOf = [](const Entry& entry) {
        if (isException(entry.rule)) return Kind::exception;
        return entry.blockers > 1 ? Kind::sharedRule : Kind::listRule;
    };
    for (const auto kind : {Kind::listRule, Kind::sharedRule, Kind::exception}) {
        // With a list rule, a shared rule and two exceptions live and a limit of 2, the list rule
        // goes, then the shared one, and both exceptions stay.
        for (std::size_t i = entries_.size(); i-- > 0 && live_ > limit;) {
            auto& entry = entries_[i];
            if (entry.dropped || kindOf(entry) != kind) continue;
            entry.dropped = true;
            --live_;
        }
    }
    return cut;
}

std::string JoinedRules::json() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries_)
        if (!entry.dropped) list.push_back(entry.rule);
    // ASCII, every other character escaped: WebKit reads a list holding one non-ASCII
    // byte into 16-bit strings throughout, and compiles a store a quarter larger.
    return list.dump(-1, ' ', /*ensure_ascii=*/true);
}

}  // namespace tessiva::platform
