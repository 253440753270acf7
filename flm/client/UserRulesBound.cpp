#include "flm/client/UserRulesBound.h"

#include <fmt/format.h>

namespace tessiva::flm {

std::string userRulesOverBoundReason(std::size_t count, std::size_t bound) {
    return fmt::format("{} user rules are more than the {} rules a content blocker can hold; nothing was changed", count,
                       bound);
}

UserRulesOverBound::UserRulesOverBound(std::size_t count, std::size_t bound)
    : std::runtime_error(userRulesOverBoundReason(count, bound)), count_(count), bound_(bound) {}

namespace {

bool withinBound(std::size_t count, std::size_t bound, const std::function<std::size_t()>& storedCount) {
    if (count <= bound) return true;
    return storedCount && count <= storedCount();
}

}  // namespace

std::optional<std::string> userRulesBoundRefusal(std::size_t count, std::size_t bound,
                                                 const std::function<std::size_t()>& storedCount) {
    if (withinBound(count, bound, storedCount)) return std::nullopt;
    return userRulesOverBoundReason(count, bound);
}

void requireUserRulesWithinBound(std::size_t count, std::size_t bound, const std::function<std::size_t()>& storedCount) {
    if (!withinBound(count, bound, storedCount)) throw UserRulesOverBound(count, bound);
}

}  // namespace tessiva::flm
