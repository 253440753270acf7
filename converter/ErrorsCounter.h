#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter {

// A rule the conversion could not take, and why.
struct RefusedRule {
    std::string ruleText;
    std::string reason;
    bool operator==(const RefusedRule&) const = default;
};

// A rule the conversion took without the domains of its lists that no host can have.
struct RuleWithDomainsLeftOut {
    std::string ruleText;
    std::vector<std::string> domains;  // as written, restricted ones with their «~»
    bool operator==(const RuleWithDomainsLeftOut&) const = default;
};

// Rules rejected during one conversion, and rules taken without some of their domains.
class ErrorsCounter {
public:
    // `oneOfSeveral`: the rule is one of those a line was rewritten into, and names that
    // line; the line is refused once for one reason, however many of its rules fail.
    void add(std::string_view ruleText, std::string reason, bool oneOfSeveral = false) {
        if (oneOfSeveral && !refused_.empty() && refused_.back().ruleText == ruleText && refused_.back().reason == reason)
            return;
        ++count_;
        refused_.push_back({std::string(ruleText), std::move(reason)});
    }
    std::int64_t getCount() const { return count_; }
    // In the order they were rejected.
    std::vector<RefusedRule> takeRefused() { return std::move(refused_); }

    void addDomainsLeftOut(std::string_view ruleText, std::vector<std::string> domains) {
        domainsLeftOut_.push_back({std::string(ruleText), std::move(domains)});
    }
    std::vector<RuleWithDomainsLeftOut> takeDomainsLeftOut() { return std::move(domainsLeftOut_); }

    // What was told so far, to take back what one reading told (RuleFactory reads a line
    // again once the installed WebKit has judged a name it holds).
    struct Mark {
        std::int64_t count = 0;
        std::size_t refused = 0, domainsLeftOut = 0;
    };
    Mark mark() const { return {count_, refused_.size(), domainsLeftOut_.size()}; }
    void rollBack(const Mark& mark) {
        count_ = mark.count;
        refused_.resize(mark.refused);
        domainsLeftOut_.resize(mark.domainsLeftOut);
    }

private:
    std::int64_t count_ = 0;
    std::vector<RefusedRule> refused_;
    std::vector<RuleWithDomainsLeftOut> domainsLeftOut_;
};

}  // namespace tessiva::converter
