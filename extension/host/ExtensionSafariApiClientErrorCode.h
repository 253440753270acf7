#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessiva::extension {

// The error of the extension's client of the main application: `linkTimeout` when no
// connection to the main application could be made, `other` for every other failure
// (with the underlying failure's description when there is one).
class ExtensionSafariApiClientErrorCode : public std::runtime_error {
public:
    enum class Kind { other, linkTimeout };

    static ExtensionSafariApiClientErrorCode linkTimeout();
    static ExtensionSafariApiClientErrorCode other(std::optional<std::string> underlying = std::nullopt);

    Kind kind() const { return kind_; }
    const std::optional<std::string>& underlying() const { return underlying_; }

    // `linkTimeout` equals only itself; two `other` errors are equal when their
    // underlying descriptions are.
    bool operator==(const ExtensionSafariApiClientErrorCode& other) const {
        return kind_ == other.kind_ && underlying_ == other.underlying_;
    }

private:
    ExtensionSafariApiClientErrorCode(Kind kind, std::optional<std::string> underlying);

    Kind kind_;
    std::optional<std::string> underlying_;
};

// Whether the failure is the main application being out of reach (`linkTimeout`): an
// expected stop, not an answer that went wrong.
bool isLinkTimeout(const std::exception_ptr& error);

}  // namespace tessiva::extension
