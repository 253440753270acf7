/*
 * Pins down the exact text that ConvertableError builds from the domain, code, user info and debug
 * description of a derived class. A small error class supplies those parts, and the tests compare
 * the long form, the localized form and the logged record with literal strings. Any change in
 * spacing, quoting or order therefore fails here.
 */
#include <gtest/gtest.h>

#include "shared/certs/ConvertableError.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

// The domain and code are fixed, so only the user info and an optional message of its own vary
// between tests.
class ImportError final : public ConvertableError {
public:
    explicit ImportError(UserInfo info = {}, std::optional<std::string> own = {})
        : info_(std::move(info)), own_(std::move(own)) {}
    std::string errorDomain() const override { return "SettingsImport"; }
    std::int64_t errorCode() const override { return 3; }
    UserInfo errorUserInfo() const override { return info_; }
    std::optional<std::string> errorDebugDescription() const override {
        // Without its own text the base class decides, and it takes the message from
        // NSLocalizedDescription, as the quoted "Bad archive" below shows.
        return own_ ? own_ : ConvertableError::errorDebugDescription();
    }

private:
    UserInfo info_;
    std::optional<std::string> own_;
};

TEST(ConvertableError, TextFormWithoutMessage) {
    EXPECT_EQ(ImportError().description(), "Error Domain=SettingsImport Code=3 UserInfo=[:]");
    // With no message to show, the localized form falls back to domain and code and leaves the
    // user info out.
    EXPECT_EQ(ImportError().localizedDescription(), "Error Domain=SettingsImport Code=3");
}

TEST(ConvertableError, MessageStandsInQuotesBeforeTheUserInfo) {
    // A string value is printed in quotes and a number bare, so count appears as 2.
    const ImportError error({{"NSLocalizedDescription", "Bad archive"}, {"count", 2}});
    EXPECT_EQ(error.description(),
              "Error Domain=SettingsImport Code=3 \"Bad archive\" UserInfo=[\"NSLocalizedDescription\": \"Bad archive\", "
              "\"count\": 2]");
    EXPECT_EQ(error.localizedDescription(), "Bad archive");
    // A debug description shows up in the long form only; the localized form ignores it and falls
    // back to domain and code.
    const ImportError own({}, std::string("zip failed"));
    EXPECT_EQ(own.description(), "Error Domain=SettingsImport Code=3 \"zip failed\" UserInfo=[:]");
    EXPECT_EQ(own.localizedDescription(), "Error Domain=SettingsImport Code=3");
}

TEST(ConvertableError, LogWritesOneRecordAndReturnsTheSameError) {
    const ImportError error({}, std::string("zip failed"));
    {
        testing::ScopedLogCapture capture;
        // Comparing addresses proves that log hands back the same object, so a call can be chained
        // without a copy.
        EXPECT_EQ(&error.log("/src/app/SettingsImport.cpp", "importSettings"), &error);
        ASSERT_EQ(capture.texts().size(), 1u);
        EXPECT_EQ(capture.texts()[0],
                  "E: (SettingsImport: importSettings) Error occurred: Error Domain=SettingsImport Code=3 \"zip failed\" "
                  "UserInfo=[:]");
    }
}

}  // namespace
}  // namespace tessiva
