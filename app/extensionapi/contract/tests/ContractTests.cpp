/*
 * Pins down the contract that the main application and the extension share: which selectors each
 * interface knows and of what kind, what a reply still holds after being encoded and decoded, and
 * which errors count as the API's own. The tests work on values and bytes alone, with no
 * connection or service behind them.
 */
#include <gtest/gtest.h>

#include "app/extensionapi/contract/ExtensionApiContract.h"

namespace tessiva::extensionapi {
namespace {

TEST(ExtensionApiContract, MainAppApiHasOnlyCallsAndThePopupApiOnlyMessages) {
    const auto main = mainAppApiInterface();
    for (const char* selector : mainAppApi::kSelectors) EXPECT_EQ(main->kindOf(selector), xpc::XPCInterface::Kind::call) << selector;
    // Each interface is also asked for a selector of the other one and must answer nullopt, so a
    // push cannot pass for a call or a call for a push.
    EXPECT_EQ(main->kindOf(safariPopupApi::setLogLevel), std::nullopt);

    const auto popup = safariPopupApiInterface();
    for (const char* selector : safariPopupApi::kSelectors)
        EXPECT_EQ(popup->kindOf(selector), xpc::XPCInterface::Kind::message) << selector;
    EXPECT_EQ(popup->kindOf(mainAppApi::appState), std::nullopt);
}

TEST(ExtensionApiContract, ReplyCarriesStateArchiveAndErrorAcrossTheWire) {
    app::EBAAppState state;
    // Non-zero values throughout, so a field lost on the way and read back as zero or false is
    // noticed.
    state.isProtectionEnabled = true;
    state.lastCheckTime = 1234.5;
    state.logLevel = 4;
    state.theme = 2;

    wire::AppStateReply reply;
    reply.set_app_state(archiveAppState(state));
    const auto decoded = decodePayload<wire::AppStateReply>(encodePayload(reply));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(errorOf(*decoded));
    const auto back = unarchiveAppState(decoded->app_state());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isProtectionEnabled);
    EXPECT_EQ(back->lastCheckTime, 1234.5);
    EXPECT_EQ(back->logLevel, 4);
    EXPECT_EQ(back->theme, 2);

    wire::SetFilteringStatusReply failed;
    // An error travels beside the other fields, not instead of them: this reply still decodes
    // normally, so a receiver has to ask errorOf and cannot rely on decoding to fail.
    failed.set_time(17);
    putError(ApiError::of(ExtensionSafariApiProtocolError::cantSetFilteringStatus), failed.mutable_error());
    const auto failedBack = decodePayload<wire::SetFilteringStatusReply>(encodePayload(failed));
    ASSERT_TRUE(failedBack);
    const auto error = errorOf(*failedBack);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->protocolError(), ExtensionSafariApiProtocolError::cantSetFilteringStatus);
    // Holds the number as well as the enumerator, because renumbering the enumeration would change
    // what the other process reads.
    EXPECT_EQ(error->code, 1);
}

TEST(ExtensionApiContract, ForeignOrDamagedBytesDecodeToNothing) {
    // A filtering-state archive is not an application state, and the reverse.
    app::EBACurrentFilteringState filtering;
    filtering.isFilteringEnabled = true;
    EXPECT_FALSE(unarchiveAppState(archiveFilteringState(filtering)));
    EXPECT_FALSE(unarchiveFilteringState(archiveAppState(app::EBAAppState())));
    EXPECT_FALSE(unarchiveAppState("TSAR\x01garbage"));
    EXPECT_FALSE(decodePayload<wire::AddRuleArguments>(std::string("\xff\xff\xff", 3)));
}

TEST(ExtensionApiContract, OnlyTheApisOwnDomainAndCodesAreProtocolErrors) {
    // Domain and code must both match. Code 1 is valid in the API's own domain but gives nothing
    // under SFErrorDomain, and -1 and 3 lie just outside the known codes 0 to 2.
    struct Case {
        ApiError error;
        std::optional<ExtensionSafariApiProtocolError> expected;
    };
    const Case cases[] = {
        {{"ExtensionSafariApiProtocolError", 0, ""}, ExtensionSafariApiProtocolError::cantCreateReportUrl},
        {{"ExtensionSafariApiProtocolError", 2, ""}, ExtensionSafariApiProtocolError::cantAddRule},
        {{"ExtensionSafariApiProtocolError", 3, ""}, std::nullopt},
        {{"ExtensionSafariApiProtocolError", -1, ""}, std::nullopt},
        {{"SFErrorDomain", 1, "no such extension"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.protocolError(), c.expected) << c.error.description();
}

}  // namespace
}  // namespace tessiva::extensionapi
