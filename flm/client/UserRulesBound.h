#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessiva::flm {

// More user rules than one content blocker can hold: every conversion would cut the
// list, so the change is refused whole.
class UserRulesOverBound : public std::runtime_error {
public:
    UserRulesOverBound(std::size_t count, std::size_t bound);
    std::size_t count() const { return count_; }
    std::size_t bound() const { return bound_; }

private:
    std::size_t count_;
    std::size_t bound_;
};

// "<count> user rules are more than the <bound> rules a content blocker can hold; nothing was changed"
std::string userRulesOverBoundReason(std::size_t count, std::size_t bound);

// The one bound on the user rules, checked on every path that stores them (an addition,
// the editor, the supervisor's saves, an import and its archive entry, the older
// product's migration): a list of `count` rules may hold `bound`, what one content
// blocker holds. A list stored before the bound existed may be longer: a change may
// shrink it or keep its length, never grow it. `storedCount` gives the stored list's
// length and is asked only for a list past the bound; without it (a list brought from
// elsewhere) the bound alone holds. Nothing when the list may be stored, else the reason.
std::optional<std::string> userRulesBoundRefusal(std::size_t count, std::size_t bound,
                                                 const std::function<std::size_t()>& storedCount = nullptr);
// The same check, a refusal thrown as UserRulesOverBound.
void requireUserRulesWithinBound(std::size_t count, std::size_t bound,
                                 const std::function<std::size_t()>& storedCount = nullptr);

}  // namespace tessiva::flm
