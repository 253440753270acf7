/*
 * Supplies what both ends of the extension connection must agree on: whom to look up and accept,
 * which selectors may cross, and how errors and state objects are encoded. The interfaces are
 * built once from the selector lists and then shared unchanged. Errors travel as domain, code and
 * text, while state objects travel as archives, whose decoding reports failure as an empty result
 * instead of an exception.
 */
#include "app/extensionapi/contract/ExtensionApiContract.h"

#include "shared/identity/ProcessIdentity.h"
#include "xpc/PeerValidation.h"

namespace tessiva::extensionapi {

std::string gateServiceName() { return std::string(subsystemName(ProcessIdentity::loginHelper)); }

std::string peerRequirement() { return std::string(xpc::kTeamRequirement); }

std::shared_ptr<const xpc::XPCInterface> mainAppApiInterface() {
    // Built on the first call, which C++ makes safe across threads, and made const before it is
    // shared, so every caller gets the same object.
    static const auto interface = [] {
        auto built = std::make_shared<xpc::XPCInterface>(mainAppApi::kInterfaceName);
        for (const char* selector : mainAppApi::kSelectors) built->call(selector);
        return std::shared_ptr<const xpc::XPCInterface>(std::move(built));
    }();
    return interface;
}

std::shared_ptr<const xpc::XPCInterface> safariPopupApiInterface() {
    static const auto interface = [] {
        auto built = std::make_shared<xpc::XPCInterface>(safariPopupApi::kInterfaceName);
        // These are declared as messages, not calls, because the pushes are one-way and get no
        // reply.
        for (const char* selector : safariPopupApi::kSelectors) built->message(selector);
        return std::shared_ptr<const xpc::XPCInterface>(std::move(built));
    }();
    return interface;
}

std::string_view caseName(ExtensionSafariApiProtocolError error) {
    switch (error) {
    case ExtensionSafariApiProtocolError::cantCreateReportUrl: return "cantCreateReportUrl";
    case ExtensionSafariApiProtocolError::cantSetFilteringStatus: return "cantSetFilteringStatus";
    case ExtensionSafariApiProtocolError::cantAddRule: return "cantAddRule";
    }
    // Reached only by a value cast from a number outside the three cases.
    return "unknown";
}

ApiError ApiError::of(ExtensionSafariApiProtocolError error) {
    // For cantAddRule this gives code 2 and the text
    // "ExtensionSafariApiProtocolError.cantAddRule".
    return ApiError{std::string(kProtocolErrorDomain), static_cast<int64_t>(error),
                    std::string(kProtocolErrorDomain) + "." + std::string(caseName(error))};
}

std::optional<ExtensionSafariApiProtocolError> ApiError::protocolError() const {
    // The range check keeps the cast below within the enum. Its upper bound must grow with the
    // enum, or a new case with code 3 would not be recognised.
    if (domain != kProtocolErrorDomain || code < 0 || code > 2) return std::nullopt;
    return static_cast<ExtensionSafariApiProtocolError>(code);
}

std::string ApiError::description() const { return domain + " " + std::to_string(code) + ": " + text; }

void putError(const ApiError& error, wire::ApiError* into) {
    into->set_domain(error.domain);
    into->set_code(error.code);
    into->set_text(error.text);
}

namespace {

template <class T>
std::optional<T> unarchiveOrNothing(const std::string& bytes) {
    try {
        return app::unarchive<T>(bytes);
    } catch (const app::ArchiveError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string archiveAppState(const app::EBAAppState& state) { return app::archive(state); }

std::optional<app::EBAAppState> unarchiveAppState(const std::string& bytes) {
    return unarchiveOrNothing<app::EBAAppState>(bytes);
}

std::string archiveFilteringState(const app::EBACurrentFilteringState& state) { return app::archive(state); }

std::optional<app::EBACurrentFilteringState> unarchiveFilteringState(const std::string& bytes) {
    return unarchiveOrNothing<app::EBACurrentFilteringState>(bytes);
}

// Both ends are included: 0 and 4 pass, -1 and 5 do not.
bool isValidLogLevel(int64_t level) { return level >= 0 && level <= 4; }

bool isValidTheme(int64_t theme) { return theme >= 0 && theme <= 2; }

}  // namespace tessiva::extensionapi
