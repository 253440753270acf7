#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include "app/urlfilter/service/SWPExperimentalFlagStore.h"
#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/URLFilterServiceNoOp.h"
#include "platform/runtime/Runtime.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using tessiva::platform::URLFilterManagerError;
using tessiva::platform::URLFilterManagerErrorCode;
using Kind = URLFilterServiceError::Kind;

namespace {

// Wraps the error under its static type E, so pass the concrete error and not a reference to a
// base class, which would slice it.
template <class E>
std::exception_ptr ptr(E e) {
    return std::make_exception_ptr(std::move(e));
}

const std::exception_ptr kDeniedFailure = ptr(URLFilterManagerError(URLFilterManagerErrorCode::configurationPermissionDenied));

}  // namespace

TEST(URLFilterServiceError, Texts) {
    const auto inner = ptr(std::runtime_error("disk full"));
    // The first five kinds wrap a cause and append its text after their own prefix; the last three
    // carry no cause and have fixed texts.
    const std::pair<URLFilterServiceError, std::string> cases[] = {
        {URLFilterServiceError::saveFailed(inner), "URLFilter configuration save failed: disk full"},
        {URLFilterServiceError::loadFailed(inner), "URLFilter configuration load failed: disk full"},
        {URLFilterServiceError::removeFailed(inner), "URLFilter configuration removal failed: disk full"},
        {URLFilterServiceError::setEnabledFailed(inner), "URLFilter runtime apply/refresh failed: disk full"},
        {URLFilterServiceError::resetCacheFailed(inner), "URLFilter prefilter cache reset failed: disk full"},
        {URLFilterServiceError::unsupportedPlatform(), "URLFilter is unsupported on this macOS version"},
        {URLFilterServiceError::configurationMissing(), "URLFilter configuration is missing in System Settings"},
        {URLFilterServiceError::superseded(), "URLFilter transition was superseded by a newer one"},
    };
    // The expected side is a std::string, so this compares characters and not pointers.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
    // Here both sides would be C strings, and EXPECT_EQ would compare their addresses, hence the
    // explicit std::string. The row also shows that a manager error is rendered by its type and
    // code name.
    EXPECT_EQ(std::string(URLFilterServiceError::saveFailed(kDeniedFailure).what()),
              "URLFilter configuration save failed: URLFilterManagerError.configurationPermissionDenied");
}

TEST(URLFilterServiceError, FailuresCarryTheManagerCodeOnlyWhereTheyWrapIt) {
    // A manager error yields its code when it stands alone or is wrapped by saveFailed or
    // setEnabledFailed. The load, removal and cache reset wrappers give no code even around the
    // same denial, which matters because setEnabledByUserIsolated clears the intent on a denied
    // permission. A manager code without a known meaning becomes unknown, while a failure from
    // elsewhere, or a null one, gives nullopt.
    const std::pair<std::exception_ptr, std::optional<URLFilterError>> cases[] = {
        {kDeniedFailure, URLFilterError::configurationPermissionDenied},
        {ptr(URLFilterManagerError(77)), URLFilterError::unknown},
        {ptr(URLFilterServiceError::saveFailed(kDeniedFailure)), URLFilterError::configurationPermissionDenied},
        {ptr(URLFilterServiceError::setEnabledFailed(ptr(URLFilterManagerError(URLFilterManagerErrorCode::extensionCancelled)))),
         URLFilterError::extensionCancelled},
        {ptr(URLFilterServiceError::saveFailed(ptr(std::runtime_error("x")))), std::nullopt},
        {ptr(URLFilterServiceError::loadFailed(kDeniedFailure)), std::nullopt},
        {ptr(URLFilterServiceError::removeFailed(kDeniedFailure)), std::nullopt},
        {ptr(URLFilterServiceError::resetCacheFailed(kDeniedFailure)), std::nullopt},
        {ptr(URLFilterServiceError::superseded()), std::nullopt},
        {ptr(std::runtime_error("other")), std::nullopt},
        {nullptr, std::nullopt},
    };
    int row = 0;
    for (const auto& [failure, expected] : cases) EXPECT_EQ(urlFilterErrorOfFailure(failure), expected) << "row " << row++;
    // Cancellation is recognised by asio's operation_aborted. Being superseded is a separate
    // outcome, so code that treats both alike has to test for both.
    EXPECT_TRUE(isCancellation(ptr(asio::system_error(asio::error::operation_aborted))));
    EXPECT_FALSE(isCancellation(ptr(URLFilterServiceError::superseded())));
}

TEST(URLFilterServiceNoOp, AnswersAtOnceWithoutLogging) {
    // Set up before the service is constructed, so a log line from the constructor would be caught
    // too.
    tessiva::testing::ScopedLogCapture capture;
    URLFilterServiceNoOp service;
    // Returns nullopt for success and the text for a service error. An exception of another type
    // is not caught and fails the test.
    auto run = [](tessiva::runtime::Task<void> task) -> std::optional<std::string> {
        try {
            tessiva::runtime::blockOn(tessiva::runtime::poolExecutor(), std::move(task));
            return std::nullopt;
        } catch (const URLFilterServiceError& error) {
            EXPECT_EQ(error.kind(), Kind::unsupportedPlatform);
            return error.what();
        }
    };
    const std::string unsupported = "URLFilter is unsupported on this macOS version";
    EXPECT_FALSE(service.isInstalled());
    // The calls made on the app's own initiative succeed quietly, so startup code needs no special
    // case for an unsupported system.
    EXPECT_EQ(run(service.refreshInstalledState()), std::nullopt);
    EXPECT_EQ(run(service.start()), std::nullopt);
    EXPECT_EQ(run(service.syncWithProtectionSwitch()), std::nullopt);
    EXPECT_EQ(run(service.restoreIntentIfNeeded()), std::nullopt);
    // Calls that ask for a real change report the missing support instead of pretending to have
    // worked.
    EXPECT_EQ(run(service.removeConfiguration()), unsupported);
    EXPECT_EQ(run(service.setEnabledByUser(true)), unsupported);
    EXPECT_EQ(run(service.setProtectionLevel(URLFilterProtectionLevel::safe)), unsupported);
    EXPECT_EQ(run(service.resetCache()), unsupported);
    // Checked apart from the others because getState returns a value and the helper above takes a
    // Task<void>.
    EXPECT_THROW(tessiva::runtime::blockOn(tessiva::runtime::poolExecutor(), service.getState()), URLFilterServiceError);
    EXPECT_TRUE(capture.texts().empty());
}

namespace {

// Reports whatever a test puts in installed; refreshing does not alter it.
struct FixedInstalledState final : URLFilterInstalledStateProvider {
    bool installed = false;
    bool isInstalled() const override { return installed; }
    tessiva::runtime::Task<void> refreshInstalledState() override { co_return; }
};

}  // namespace

// A stored boolean settles the matter: false wins even with beta, an installed configuration and
// an intent. Without one, any of these turns the flag on: an installed configuration, an intent,
// or a channel spelled exactly beta or nightly. The text "true" and the number 1 are not booleans,
// so those rows fall back to the other inputs and give false.
TEST(SWPExperimentalFlagStore, DecisionTable) {
    tessiva::testing::TempDir dir;
    struct Case {
        std::optional<tessiva::platform::PreferenceValue> stored;
        std::string channel;
        bool installed;
        bool intent;
        bool expected;
    };
    using tessiva::platform::PreferenceValue;
    const Case cases[] = {
        {PreferenceValue(true), "release", false, false, true},
        {PreferenceValue(false), "beta", true, true, false},
        {std::nullopt, "release", false, false, false},
        {std::nullopt, "release", true, false, true},
        {std::nullopt, "release", false, true, true},
        {std::nullopt, "beta", false, false, true},
        {std::nullopt, "nightly", false, false, true},
        {std::nullopt, "Beta", false, false, false},
        {std::nullopt, "NIGHTLY", false, false, false},
        {PreferenceValue("true"), "release", false, false, false},
        {PreferenceValue(1), "release", false, false, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        // Each row has its own subdirectory, so a value stored by one row cannot be read by the
        // next.
        auto defaults = std::make_shared<tessiva::platform::UserDefaults>("com.brakvel.safari.Brakvel",
                                                                        dir.path() / std::to_string(row));
        if (c.stored) defaults->set(kExperimentalSystemWideProtectionKey, *c.stored);
        auto installed = std::make_shared<FixedInstalledState>();
        installed->installed = c.installed;
        // Starts at 0 for each row. The count must be 1 after a single isEnabled call, so
        // constructing the store may not read the intent either.
        int intentReads = 0;
        SWPExperimentalFlagStore store(defaults, installed, [&] { ++intentReads; return c.intent; }, c.channel);
        EXPECT_EQ(store.isEnabled(), c.expected) << "row " << row;
        EXPECT_EQ(intentReads, 1) << "the intent is read on every read, deciding or not";
        ++row;
    }
}

// Keeps one store throughout, which shows that the answer is worked out anew on each call and not
// fixed at construction.
TEST(SWPExperimentalFlagStore, FollowsTheStoredChoiceAndItsRemoval) {
    tessiva::testing::TempDir dir;
    auto defaults = std::make_shared<tessiva::platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path());
    auto installed = std::make_shared<FixedInstalledState>();
    SWPExperimentalFlagStore store(defaults, installed, [] { return false; });
    defaults->set(kExperimentalSystemWideProtectionKey, true);
    EXPECT_TRUE(store.isEnabled());
    // Removing the key differs from storing false: a stored false would still win once the
    // configuration is installed below.
    defaults->remove(kExperimentalSystemWideProtectionKey);
    // Also shows that the default channel does not turn the flag on by itself.
    EXPECT_FALSE(store.isEnabled());
    installed->installed = true;
    EXPECT_TRUE(store.isEnabled());
}
