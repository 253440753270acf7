#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/webui/rpc/UiRpcServices.h"
#include "flm/client/UserRulesBound.h"

namespace tessiva::app::services {

using flm::kMaxUserRuleCharacters;
inline constexpr std::size_t kMaxUserRulesBytes = 33554432;  // 32 MiB of UTF-8

struct UserRulesBoundFailure {
    std::string reason;
    bool limit;  // a size limit passed, rather than a rule no rule may be
};

// The checks of a whole replacement list: the user-rules bound of `maxRules` (with the
// stored list's length `storedCount` when it is past it), total bytes, then each rule
// as every path that stores user rules checks it. Nothing when the list passes.
std::optional<UserRulesBoundFailure> userRulesBoundPassed(const ui::UserRules& rules, std::size_t maxRules,
                                                std::optional<std::size_t> storedCount = std::nullopt);

}  // namespace tessiva::app::services
