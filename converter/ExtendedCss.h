#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter::ExtendedCss {

// Why the page's extended-CSS applier (extension/webextension/content/extended-css.js)
// would refuse this rule content, read with the applier's own grammar: brackets and
// quotes, the selector list and its compound selectors, the arguments of its
// pseudo-classes, and the plain CSS left between them, which the page's selector
// engine must parse. Nothing when the applier takes it.
std::optional<std::string> refusal(std::string_view content);

}  // namespace tessiva::converter::ExtendedCss
