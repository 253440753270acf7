/*
 * Checks the text and error forms of a captured exception, the capture of a thrown one, and the
 * name tables. Most cases build CapturedException directly, so absent and empty parts can be set
 * exactly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/errors/ExceptionCapture.h"

namespace tessiva::app {
namespace {

TEST(ExceptionCaptureTest, DescriptionShowsEveryPartInOrder) {
    // With no reason the text shows "nil", and with no userInfo the brackets stay empty. The last
    // stack line ends without a newline.
    CapturedException e{"NSInternalInconsistencyException", std::nullopt, {}, {"0 a", "1 b"}};
    EXPECT_EQ(e.detailedDescription(),
              "NSException:\n- name: NSInternalInconsistencyException\n- reason: nil\n- userInfo: []\n- callStack:\n0 a\n1 b");
}

TEST(ExceptionCaptureTest, ErrorCarriesTheReasonOrUnknownReason) {
    CapturedException withoutReason{"X", std::nullopt, {}, {}};
    auto error = withoutReason.asError();
    EXPECT_EQ(error.domain, "ExceptionDomainSafariServices");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.localizedDescription(), "Unknown reason");
    EXPECT_EQ(error.userInfo.at("NSExceptionName"), "X");
    // An empty reason is still a reason, so the fallback text must not appear.
    CapturedException emptyReason{"X", std::string(), {}, {}};
    EXPECT_EQ(emptyReason.asError().localizedDescription(), "");
}

TEST(ExceptionCaptureTest, CapturesAThrownExceptionInsteadOfLettingItEscape) {
    auto captured = captureException([] { throw std::out_of_range("no blocker with that identifier"); });
    ASSERT_TRUE(captured);
    // The type name is expected without its std:: prefix.
    EXPECT_EQ(captured->name, "out_of_range");
    EXPECT_EQ(captured->reason, "no blocker with that identifier");
    EXPECT_FALSE(captureException([] {}));
}

TEST(ExceptionCaptureTest, DomainAndLoginItemStatusNames) {
    EXPECT_EQ(exceptionDomainFromRawValue("ExceptionDomainSafariServices"), NSExceptionDomain::safariServices);
    EXPECT_EQ(exceptionDomainFromRawValue("other"), std::nullopt);
    // 7 and -1 fall outside the known statuses and must keep their number in the text.
    const std::vector<std::pair<int, std::string>> table{
        {0, "notRegistered"}, {1, "enabled"}, {2, "requiresApproval"}, {3, "notFound"}, {7, "unknown(7)"}, {-1, "unknown(-1)"}};
    for (const auto& [status, text] : table) EXPECT_EQ(loginItemStatusDescription(status), text);
}

}  // namespace
}  // namespace tessiva::app
