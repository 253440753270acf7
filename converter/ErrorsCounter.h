#pragma once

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

// Rules rejected during one conversion.
class ErrorsCounter {
public:
    void add(std::string_view ruleText, std::string reason) {
        ++count_;
        refused_.push_back({std::string(ruleText), std::move(reason)});
    }
    std::int64_t getCount() const { return count_; }
    // In the order they were rejected.
    std::vector<RefusedRule> takeRefused() { return std::move(refused_); }

private:
    std::int64_t count_ = 0;
    std::vector<RefusedRule> refused_;
};

}  // namespace tessiva::converter
