#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::flm {

// A change of the user rules refused whole, with the reason for the user.
class UserRulesRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// More user rules than one content blocker can hold: every conversion would cut the
// list, so the change is refused whole.
class UserRulesOverBound : public UserRulesRefused {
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

// The longest user rule, in characters (Unicode code points). WebKit refuses a
// whole blocker over one far longer rule, so none gets that far.
inline constexpr std::size_t kMaxUserRuleCharacters = 65536;

// Why one text cannot be a user rule, or nothing: longer than kMaxUserRuleCharacters,
// only blanks, a line break (a rule is one line), a NUL byte or another control
// character (terminal escapes among them). A tab is a blank, not refused; the empty
// text is the empty line a list of rules keeps between rules. The one check every path
// that stores user rules applies, e.g. "has more than 65536 characters".
std::optional<std::string> userRuleFault(std::string_view rule);
// Whether that fault is the length: the editor tells a limit from a malformed rule.
bool userRuleTooLong(std::string_view rule);

// "the user rule <fault>; nothing was changed", or nothing when the rule may be stored.
std::optional<std::string> userRuleRefusal(std::string_view rule);
// The first rule of a list that cannot be stored, at `index`, and the reason: "user rule
// <index + 1> of <count> <fault>; nothing was changed".
struct RefusedUserRule {
    std::size_t index;
    std::string reason;
};
std::optional<RefusedUserRule> firstRefusedUserRule(const std::vector<std::string_view>& rules);
// Its reason alone.
std::optional<std::string> userRulesRefusal(const std::vector<std::string>& rules);
std::optional<std::string> userRulesRefusal(const std::vector<std::string_view>& rules);
// The same checks, a refusal thrown as UserRulesRefused.
void requireUserRule(std::string_view rule);
void requireUserRules(const std::vector<std::string>& rules);

}  // namespace tessiva::flm
