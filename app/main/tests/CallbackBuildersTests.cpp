// The application's push messages built from its events' values.
#include <gtest/gtest.h>

#include "app/main/CallbackBuilders.h"

namespace tessiva::app {
namespace {

// One list that failed among others that updated is not a failed update: the tray
// counts the per-filter flags.
TEST(CallbackBuilders, AFailedFilterIsReportedPerFilterNotAsAFailedUpdate) {
    flm::FiltersUpdateResult result;
    flm::FilterInfo updated;
    updated.filterId = 2;
    updated.version = "2.0.1";
    result.updatedList.push_back(updated);
    flm::UpdateFilterError failed;
    failed.filterID = 7;
    failed.description = "timed out";
    result.filtersErrors.push_back(failed);

    const auto status = applicationMessageBuilders([] { return false; }).filtersStatus(result);
    EXPECT_FALSE(status.error());
    ASSERT_EQ(status.status_size(), 2);
    EXPECT_EQ(status.status(0).id(), 2);
    EXPECT_TRUE(status.status(0).success());
    EXPECT_EQ(status.status(0).version(), "2.0.1");
    EXPECT_EQ(status.status(1).id(), 7);
    EXPECT_FALSE(status.status(1).success());
    EXPECT_EQ(status.status(1).version(), "");
}

}  // namespace
}  // namespace tessiva::app
