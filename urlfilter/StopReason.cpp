/*
 * Turns the numeric stop reason into the sentence that URLFilterControlProvider::stop() logs,
 * using the number as an index into a fixed table.
 */
#include "urlfilter/StopReason.h"

#include <array>

namespace tessiva::urlfilter {

namespace {

// The position is the reason's number, so the order must not change: 9 gives "The associated
// configuration was disabled.", and 17 is the last one known.
constexpr std::array<std::string_view, 18> kTexts{
    "No specific reason.",
    "The user stopped the provider.",
    "The provider failed.",
    "There is no network connectivity.",
    "The device attached to a new network.",
    "The provider was disabled.",
    "The authentication process was cancelled.",
    "The provider could not be configured.",
    "The provider was idle for too long.",
    "The associated configuration was disabled.",
    "The associated configuration was deleted.",
    "A high-priority configuration was started.",
    "The user logged out.",
    "The active user changed.",
    "Failed to establish connection.",
    "The device went to sleep and disconnectOnSleep is enabled in the configuration.",
    "The NEProvider is being updated.",
    "An internal error occurred in the NetworkExtension framework.",
};

}  // namespace

std::string_view stopReasonText(int64_t reason) {
    // Both bounds are checked before the cast, since a negative number would turn into a huge
    // index.
    if (reason < 0 || reason >= static_cast<int64_t>(kTexts.size())) return "Unknown reason.";
    return kTexts[static_cast<size_t>(reason)];
}

}  // namespace tessiva::urlfilter
