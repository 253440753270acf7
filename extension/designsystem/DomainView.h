#pragma once

#include <functional>
#include <optional>
#include <string>

#include "extension/designsystem/Controls.h"

namespace tessiva::designsystem {

// The site panel: the domain with its protection switch, the counters or the hint under
// it, the block-element and report rows and, when needed, the attention row.
struct DomainView {
    struct State {
        bool isDisabled = false;
        bool hasAttention = false;
    };
    struct AttentionConfiguration {
        std::string title;
        std::function<void()> action;
    };
    struct ButtonConfiguration {
        std::string title;
        std::function<void()> action;
    };
    struct Configuration {
        State state;
        std::string domain;
        std::optional<std::string> hint;
        std::optional<std::string> adsBlockedText;
        std::optional<std::string> trackersBlockedText;
        AttentionConfiguration attentionConfiguration;
        ButtonConfiguration blockElementConfiguration;
        // None: the row is not offered.
        std::optional<ButtonConfiguration> reportAnIssueConfiguration;
    };

    BoolBinding isProtectionEnabled;
    Configuration configuration;

    // The lines under the domain: the hint while off, the counters (ads first) while on.
    std::vector<std::string> subtitleLines() const;
    Node body() const;
};

}  // namespace tessiva::designsystem
