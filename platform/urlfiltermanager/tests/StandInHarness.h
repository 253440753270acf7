#pragma once

// The Linux stand-in over a temporary folder, with the test provider program and a
// manual clock; statuses are read from its stream as they come.

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/urlfiltermanager/linux/LinuxURLFilterManager.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/SignallingClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform::test_support {

inline constexpr const char* kTestProvider = "com.brakvel.safari.Brakvel.Sievelet";
inline constexpr const char* kSecretToken = "c2VjcmV0LXRva2VuLXZhbHVl";

struct StandIn {
    testing::TempDir dir;
    testing::ScopedLogCapture capture{LogLevel::debug};
    std::shared_ptr<testing::SignallingClock> clock = std::make_shared<testing::SignallingClock>();
    std::shared_ptr<LinuxURLFilterManager> manager;
    runtime::AsyncStream<URLFilterManagerStatus> statuses;

    // The folder of the stand-in, and the journal of every line the provider received.
    std::filesystem::path folder() const { return dir.path() / "urlfiltermanager"; }
    std::filesystem::path journal() const { return dir.path() / "journal"; }

    // A manager whose provider program behaves as `behaviour` ("normal", "silent", "exit",
    // "stubborn"), or is `program` when given.
    void open(const std::string& behaviour = "normal", std::optional<std::filesystem::path> program = std::nullopt) {
        LinuxURLFilterManagerOptions options;
        options.folder = folder();
        options.clock = clock;
        const auto path = program.value_or(TESSIVA_FAKE_URLFILTER_PROVIDER);
        const auto journalPath = journal().string();
        options.locateProvider = [path, journalPath, behaviour](const std::string& identifier) -> std::optional<ProviderLaunch> {
            if (identifier != kTestProvider) return std::nullopt;
            return ProviderLaunch{path, {journalPath, behaviour}};
        };
        manager = LinuxURLFilterManager::make(std::move(options));
        statuses = manager->statusUpdates();
    }

    template <class T>
    T run(runtime::Task<T> task) {
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }

    // Loads, stages the test values and saves.
    void save(bool enabled) {
        run(manager->loadFromPreferences());
        manager->setConfiguration("https://pir.test", "https://issuer.test", kSecretToken, kTestProvider);
        manager->setEnabled(enabled);
        manager->setPrefilterFetchInterval(2700);
        manager->setLocalizedDescription("Tessiva");
        run(manager->saveToPreferences());
    }

    URLFilterManagerStatus nextStatus() { return run(statuses.next()).value(); }
    // Reads statuses until `status` arrives; the ones passed on the way are returned.
    std::vector<URLFilterManagerStatus> waitForStatus(URLFilterManagerStatus status) {
        std::vector<URLFilterManagerStatus> seen;
        do {
            seen.push_back(nextStatus());
        } while (seen.back() != status);
        return seen;
    }

    std::vector<std::string> journalLines() const {
        std::ifstream in(journal());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The provider's pid, from the journal's first line.
    pid_t providerPid() const { return static_cast<pid_t>(std::stol(journalLines().at(0).substr(4))); }

    static unsigned modeOf(const std::filesystem::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
};

}  // namespace tessiva::platform::test_support
