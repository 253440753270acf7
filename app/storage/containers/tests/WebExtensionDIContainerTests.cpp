/*
 * Checks that the engine's folder is created inside the converted-filters folder, and that the
 * process dies with a message when it can't be. Both tests use a temporary home folder, set before
 * the container's first use because the container is built once per process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/storage/containers/SharedDIContainer.h"
#include "app/storage/webextension/WebExtensionDIContainer.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;

namespace {

const char* kConverted = "group/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters";

}  // namespace

TEST(WebExtensionDIContainer, TheEngineLivesInTheConvertedFiltersFolder) {
    tessiva::testing::TempDir home;
    ::setenv("TESSIVA_HOME", home.path().c_str(), 1);
    auto& container = WebExtensionDIContainer::shared();
    ASSERT_TRUE(container.webExtension);
    EXPECT_EQ(&container, &WebExtensionDIContainer::shared());
    EXPECT_EQ(SharedDIContainer::shared().filtersStorage->originDir(), home.path() / kConverted)
        << "the shared container came first, as a side effect";
    EXPECT_EQ(container.webExtension->baseURL(), home.path() / kConverted / ".webext");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / kConverted / ".webext"));
    ::unsetenv("TESSIVA_HOME");
}

TEST(WebExtensionDIContainerDeathTest, AnEngineThatCannotBeCreatedStopsTheProcess) {
    // The threadsafe style runs the test binary again for the child instead of only forking. The
    // child therefore starts without a container; one inherited from this process would simply be
    // returned and nothing would die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tessiva::testing::TempDir home;
    // A plain file where the converted-filters folder belongs: the engine's folder
    // cannot be made inside it.
    tessiva::testing::writeFile(home.path() / kConverted, "not a folder");
    ::setenv("TESSIVA_HOME", home.path().c_str(), 1);
    EXPECT_DEATH(WebExtensionDIContainer::shared(), "Failed to create advanced filter engine: ");
    ::unsetenv("TESSIVA_HOME");
}
