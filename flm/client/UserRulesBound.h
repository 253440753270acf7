#pragma once

#include <cstddef>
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

}  // namespace tessiva::flm
