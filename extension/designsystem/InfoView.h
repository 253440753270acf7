#pragma once

#include <functional>
#include <string>

#include "extension/designsystem/Controls.h"

namespace tessiva::designsystem {

// A message with an image and one main button, in three presentations.
struct InfoView {
    struct Content {
        std::string title;
        std::string text;
        std::string buttonText;
    };
    struct Configuration {
        enum class State { base, loading, error };
        State state = State::base;
        ImageRef image;
        Content baseContent;
        Content loadingContent;
        Content errorContent;
        std::function<void()> action;

        const Content& currentContent() const;
    };

    Configuration configuration;

    Node body() const;
};

}  // namespace tessiva::designsystem
