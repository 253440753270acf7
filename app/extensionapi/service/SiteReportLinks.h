#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::app {
class SupportImpl;
}

namespace tessiva::app::extensionapi {

// The issue-report page for a page address.
class SiteReportLinks {
public:
    virtual ~SiteReportLinks() = default;
    // `source` names the caller ("safari_popup"); nothing when no link can be formed.
    virtual runtime::Task<std::optional<std::string>> reportSiteURL(std::optional<std::string> pageUrl,
                                                                    std::string source) = 0;
};

// The support report's links on the configured reports address.
class SupportSiteReportLinks final : public SiteReportLinks {
public:
    // `reportsBaseURL`: the service endpoints' reports address when empty.
    explicit SupportSiteReportLinks(std::shared_ptr<SupportImpl> support,
                                    std::function<std::optional<std::string>()> reportsBaseURL = {});

    runtime::Task<std::optional<std::string>> reportSiteURL(std::optional<std::string> pageUrl,
                                                            std::string source) override;

private:
    std::shared_ptr<SupportImpl> support_;
    std::function<std::optional<std::string>()> reportsBaseURL_;
};

}  // namespace tessiva::app::extensionapi
