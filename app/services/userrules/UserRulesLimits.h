#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::app::services {

inline constexpr std::size_t kMaxUserRuleCharacters = 65536;
inline constexpr std::size_t kMaxUserRulesBytes = 33554432;  // 32 MiB of UTF-8

// Whether a text has more than `limit` user-perceived characters (extended grapheme
// clusters). Counted only when its bytes and its code points both exceed the limit, and
// only up to one past it.
bool exceedsCharacters(std::string_view utf8, std::size_t limit);

// The limits of a whole replacement list: the user-rules bound of `maxRules` (with the
// stored list's length `storedCount` when it is past it), characters of each rule,
// total bytes. Nothing when the list keeps them; otherwise the bound it passes, in words.
std::optional<std::string> userRulesBoundPassed(const ui::UserRules& rules, std::size_t maxRules,
                                                std::optional<std::size_t> storedCount = std::nullopt);

}  // namespace tessiva::app::services
