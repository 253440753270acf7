#include "extension/host/ExtensionSafariApiClientErrorCode.h"

namespace tessiva::extension {

namespace {
std::string describe(ExtensionSafariApiClientErrorCode::Kind kind, const std::optional<std::string>& underlying) {
    if (kind == ExtensionSafariApiClientErrorCode::Kind::linkTimeout) return "No connection to the main application";
    return underlying ? "Main application call failed: " + *underlying : "Main application call failed";
}
}  // namespace

ExtensionSafariApiClientErrorCode::ExtensionSafariApiClientErrorCode(Kind kind, std::optional<std::string> underlying)
    : std::runtime_error(describe(kind, underlying)), kind_(kind), underlying_(std::move(underlying)) {}

ExtensionSafariApiClientErrorCode ExtensionSafariApiClientErrorCode::linkTimeout() {
    return ExtensionSafariApiClientErrorCode(Kind::linkTimeout, std::nullopt);
}

ExtensionSafariApiClientErrorCode ExtensionSafariApiClientErrorCode::other(std::optional<std::string> underlying) {
    return ExtensionSafariApiClientErrorCode(Kind::other, std::move(underlying));
}

}  // namespace tessiva::extension
