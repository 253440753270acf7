#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::app {

// One rule of a filter.
struct FilterRuleDTO {
    std::string ruleText;
    bool isEnabled = true;
    bool operator==(const FilterRuleDTO&) const = default;
};

// One filter's metadata; only the id is always present.
struct FilterMetaDTO {
    int64_t filterId = 0;
    std::optional<int64_t> groupId;
    std::optional<double> timeUpdated;
    std::optional<std::string> name;
    std::optional<std::string> summary;
    std::optional<std::string> version;
    std::optional<int64_t> displayNumber;
    std::optional<std::string> url;
    std::optional<int64_t> expires;
    std::optional<bool> isCustom;
    std::optional<std::string> homepage;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::vector<int64_t>> tags;
    std::optional<bool> isTrusted;
    std::optional<bool> isEnabled;
    std::optional<bool> isInstalled;
    bool operator==(const FilterMetaDTO&) const = default;
};

// One filter with its rules; absent rules mean none were fetched.
struct FilterDTO {
    std::optional<FilterMetaDTO> meta;
    std::optional<std::vector<FilterRuleDTO>> rules;
    bool operator==(const FilterDTO&) const = default;
};

// The printed form of a record for log lines.
std::string describe(const FilterMetaDTO& meta);
std::string describe(const std::optional<FilterMetaDTO>& meta);
std::string describe(const FilterDTO& filter);

}  // namespace tessiva::app
