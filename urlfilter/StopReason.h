#pragma once

#include <cstdint>
#include <string_view>

namespace tessiva::urlfilter {

// The text of the URL-filter manager's reason for stopping the provider; numbers it
// does not know read "Unknown reason.".
std::string_view stopReasonText(int64_t reason);

}  // namespace tessiva::urlfilter
