#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessiva::app {

// The period of full filter updates: one day.
inline constexpr double kFullFilterUpdatePeriodSeconds = 86400.0;

class SystemInfoManager {
public:
    virtual ~SystemInfoManager() = default;
    // True where the system offers no URL-filter facility. This system always has its
    // own stand-in for it, so the answer is false here.
    virtual bool isMacOS25OrLower() const = 0;
};

class SystemInfoManagerImpl final : public SystemInfoManager {
public:
    bool isMacOS25OrLower() const override { return false; }
};

// The result of a settings import as the web UI receives it.
struct ImportStatusDTO {
    bool success = false;
    std::vector<int64_t> consentFiltersIds;
    // What an import that succeeded left out, each named with why.
    std::vector<std::string> leftOut{};
    bool operator==(const ImportStatusDTO&) const = default;
};

class AllowBlockListRuleBuilder {
public:
    virtual ~AllowBlockListRuleBuilder() = default;
    virtual std::string invertedAllowlistRule(const std::vector<std::string>& domains) const = 0;
};

class AllowBlockListRuleBuilderImpl final : public AllowBlockListRuleBuilder {
public:
    const std::string wwwSubdomain = "www.";
    const std::string separator = "^$";
    const std::vector<std::string> modifiers{"important", "document"};

    // "@@||*$document" with ",domain=~a|~b" when there are domains; taken as given.
    std::string invertedAllowlistRule(const std::vector<std::string>& domains) const override;
    // "@@||example.org^$important,document"
    std::string allowlistRule(const std::string& domain) const;
};

}  // namespace tessiva::app
