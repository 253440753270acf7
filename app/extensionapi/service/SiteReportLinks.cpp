/*
 * Forms the report link by reading the reports address and passing it, with the page and the
 * caller's name, to the support object, whose answer is returned as it is.
 */
#include "app/extensionapi/service/SiteReportLinks.h"

#include "app/core/backend/ServiceEndpoints.h"
#include "app/support/report/Support.h"

namespace tessiva::app::extensionapi {

SupportSiteReportLinks::SupportSiteReportLinks(std::shared_ptr<SupportImpl> support,
                                               std::function<std::optional<std::string>()> reportsBaseURL)
    : support_(std::move(support)), reportsBaseURL_(std::move(reportsBaseURL)) {
    // Calling an empty std::function throws, so a default stands in; it looks the address up at
    // each request, not once here.
    if (!reportsBaseURL_) reportsBaseURL_ = [] { return ServiceEndpoints::shared().reportsBaseURL(); };
}

runtime::Task<std::optional<std::string>> SupportSiteReportLinks::reportSiteURL(std::optional<std::string> pageUrl,
                                                                                std::string source) {
    std::optional<std::string> base = reportsBaseURL_();
    co_return co_await support_->reportSiteURL(std::move(pageUrl), std::move(source), std::move(base));
}

}  // namespace tessiva::app::extensionapi
