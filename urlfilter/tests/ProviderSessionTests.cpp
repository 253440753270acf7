// The session in the extension program's own process: what it keeps between fetches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/storage/folders/FileStorage.h"
#include "app/storage/folders/TSFileManager.h"
#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/keychain/Keychain.h"
#include "app/urlfilter/levels/URLFilterBloomMetadata.h"
#include "platform/preferences/UserDefaults.h"
#include "shared/keychain/KeychainLocations.h"
#include "testsupport/TempDir.h"
#include "urlfilter/ProviderSession.h"

namespace tessiva::urlfilter {
namespace {

namespace fs = std::filesystem;

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// A session that fetches every few minutes for days ends each fetch's thread with it.
TEST(ProviderSession, EndedFetchesHoldNoThreads) {
    testing::TempDir dir("tessiva-urlfilter-session");
    const auto home = dir.path() / "home";
    ::setenv("TESSIVA_HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    fs::create_directories(home / "group");
    fs::permissions(home, fs::perms::owner_all);
    setKeychainLocations({dir.path() / "private", home / "group", std::string("tests")});

    // No level has a configuration: each fetch ends at once with no prefilter.
    static const app::URLFilterLevelTable noLevels;
    URLFilterControlProvider provider(
        std::make_shared<app::GroupFolderFileServiceImpl>(std::make_shared<app::TSFileManagerImpl>()),
        std::make_shared<app::SharedKeychainStorageImpl>(std::make_shared<app::KeyChainItemStore>()),
        std::make_shared<app::URLFilterBloomMetadataStorageImpl>(platform::UserDefaults::groupSuite("tests.session")),
        []() -> const app::URLFilterLevelTable& { return noLevels; });
    int requests[2];
    int answers[2];
    ASSERT_EQ(::pipe(requests), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ProviderSession session(provider, answers[1]);
    std::thread serving([&] { session.run(requests[0]); });

    constexpr int kFetches = 12;
    for (int id = 1; id <= kFetches; ++id) {
        const std::string request = nlohmann::json{{"id", id}, {"call", "fetchPrefilter"}}.dump() + "\n";
        ASSERT_EQ(::write(requests[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
        EXPECT_EQ(readLine(answers[0]), nlohmann::json({{"id", id}, {"prefilter", nullptr}}).dump());
    }
    // Each fetch began after the one before had answered: at most that one may not have
    // been joined yet, besides the last.
    EXPECT_LE(session.fetchThreads(), 2u);

    ::close(requests[1]);
    serving.join();
    EXPECT_EQ(session.fetchThreads(), 0u);
    ::close(requests[0]);
    ::close(answers[0]);
    ::close(answers[1]);
}

}  // namespace
}  // namespace tessiva::urlfilter
