/*
 * Runs the process-wide container on a temporary home folder, first under racing first uses, then
 * side by side with a second container on the same group folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "app/storage/containers/SharedDIContainer.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;

TEST(SharedDIContainer, OneContainerOverTheGroupContainer) {
    // The home variable must be set before the first shared() call, since the container takes its
    // group folder once, at construction.
    tessiva::testing::TempDir home;
    ::setenv("TESSIVA_HOME", home.path().c_str(), 1);
    std::vector<SharedDIContainer*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own preallocated element, so no lock is needed; i is captured by
    // value because the loop keeps changing it.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &SharedDIContainer::shared(); });
    for (auto& t : threads) t.join();
    for (auto* c : seen) EXPECT_EQ(c, seen.front());

    auto& container = SharedDIContainer::shared();
    const auto folder = home.path() / "group/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters";
    EXPECT_EQ(container.filtersStorage->originDir(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // What one program stores there and sets in the suite, another program's container sees.
    ASSERT_TRUE(container.filtersStorage->saveFile("[]", "blocking-content-rules", "json"));
    container.sharedSettingsStorage->setAdvancedRules(false);
    // This container has its own settings and file objects, so whatever it sees did not come
    // through the first one's memory.
    SharedDIContainer other(std::make_shared<SharedSettingsStorageImpl>(),
                            std::make_shared<TSFileManagerImpl>(home.path() / "group"));
    EXPECT_TRUE(other.filtersStorage->fileExists("blocking-content-rules", "json"));
    EXPECT_FALSE(other.sharedSettingsStorage->advancedRules());
    ::unsetenv("TESSIVA_HOME");
}
