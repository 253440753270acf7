#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessiva::platform {

// Content-blocker rules of several blockers in one list, as a browser that loads a
// single rule file needs them.
class JoinedRules {
public:
    // Appends the rules of one blocker (a JSON array of rules); false, and nothing
    // appended, when `rules` is not one.
    bool append(const std::string& rules);

    // Drops rules until at most `limit` are left and returns how many went. Blocking and
    // hiding rules go first, from the end; exceptions stay, since a lost exception leaves
    // its blocking rules in force on the sites it was written for. Only when the
    // exceptions alone exceed the limit are they cut too, from the end.
    std::size_t cutTo(std::size_t limit);

    std::size_t size() const { return rules_.size(); }
    std::string json() const { return rules_.dump(); }

private:
    nlohmann::ordered_json rules_ = nlohmann::ordered_json::array();
};

}  // namespace tessiva::platform
