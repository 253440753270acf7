#include "platform/contentblocker/gnomeweb/JoinedRules.h"

namespace tessiva::platform {
namespace {

bool isException(const nlohmann::ordered_json& rule) {
    const auto action = rule.find("action");
    if (action == rule.end() || !action->is_object()) return false;
    const auto type = action->find("type");
    return type != action->end() && *type == "ignore-previous-rules";
}

}  // namespace

bool JoinedRules::append(const std::string& rules) {
    auto parsed = nlohmann::ordered_json::parse(rules, nullptr, false);
    if (!parsed.is_array()) return false;
    for (auto& rule : parsed) rules_.push_back(std::move(rule));
    return true;
}

std::size_t JoinedRules::cutTo(std::size_t limit) {
    const std::size_t total = rules_.size();
    if (total <= limit) return 0;
    std::size_t excess = total - limit;
    std::vector<bool> dropped(total, false);
    for (const bool exceptions : {false, true}) {
        for (std::size_t i = total; i-- > 0 && excess > 0;) {
            if (dropped[i] || isException(rules_[i]) != exceptions) continue;
            dropped[i] = true;
            --excess;
        }
    }
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < total; ++i)
        if (!dropped[i]) kept.push_back(std::move(rules_[i]));
    rules_ = std::move(kept);
    return total - limit;
}

}  // namespace tessiva::platform
