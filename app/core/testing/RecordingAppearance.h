#pragma once

#include <optional>
#include <vector>

#include "app/core/info/ApplicationId.h"

namespace tessiva::testing {

// Keeps every appearance the code under test sets, in order.
class RecordingAppearance final : public app::ApplicationAppearance {
public:
    void setAppearance(std::optional<app::Theme> appearance) override { seen.push_back(appearance); }
    std::vector<std::optional<app::Theme>> seen;
};

}  // namespace tessiva::testing
