#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessiva::platform {

// Content-blocker rules of several blockers in one list, as a browser that loads a
// single rule file needs them.
class JoinedRules {
public:
    // `placeholders`: a JSON array of entries that stand for no rule at all (what keeps
    // WebKit from refusing an empty blocker); they are left out wherever they come. In
    // one list an exception cancels the rules of every blocker before it, so a
    // placeholder exception would switch all of them off on its domain.
    explicit JoinedRules(const std::string& placeholders = "[]");

    // Appends the rules of one blocker (a JSON array of rules); false, and nothing
    // appended, when `rules` is not one. An entry already in the list moves to its new
    // place: the later copy acts on every page the earlier one did, and after every
    // exception that came between, so dropping the earlier one changes no page's result,
    // and an exception that every blocker carries comes after all they hold.
    bool append(const std::string& rules);

    // Whether `rules`, one blocker's list, holds an entry besides placeholders, as append()
    // would add; it reads no further than the first such entry.
    bool holdsRules(const std::string& rules) const;

    // What WebKit's compile of the joined list as one cannot hold: given the texts of the
    // rules in list order, the places among them of those to leave out, each with why.
    // The program that joins the lists hands it down (it counts as the converter does).
    using Bound = std::function<std::vector<std::pair<std::size_t, std::string>>(const std::vector<std::string>&)>;
    // Leaves out the rules `bound` names and returns them, each rule's text with why; the
    // blockers' own lists are untouched.
    std::vector<std::pair<std::string, std::string>> leaveOutPast(const Bound& bound);

    // Drops rules until at most `limit` are left and returns how many went. Blocking and
    // hiding rules of the filter lists go first, from the end; then those that several
    // blockers carry (the user's rules, which every blocker carries at its end); exceptions
    // stay, since a lost exception leaves its blocking rules in force on the sites it was
    // written for. Only when the exceptions alone exceed the limit are they cut too, from
    // the end.
    std::size_t cutTo(std::size_t limit);

    std::size_t size() const { return live_; }
    std::string json() const;

private:
    struct Entry {
        nlohmann::ordered_json rule;
        std::size_t blockers = 1;   // how many of the appended lists carry it
        std::size_t lastBlocker = 0;
        bool dropped = false;
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> places_;  // entry text → its latest place
    std::unordered_set<std::string> placeholders_;
    std::size_t live_ = 0;
    std::size_t appended_ = 0;
};

}  // namespace tessiva::platform
