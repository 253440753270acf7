#pragma once

#include <string_view>

namespace tessiva::app {

// Whether a rule of a filter that the user has not marked trusted may be used. Such a
// filter may not change requests or responses ($hls, $removeheader, $removeparam,
// $replace, matched by option name at any position), may not run scripts of its own
// (script rules that are not scriptlets) and may not call the scriptlets reserved to
// trusted filters ("trusted-…", also behind one "ubo-" or "abp-" prefix). The decision
// is made on the rule as the converter will read it: foreign syntax is rewritten first
// and a line that becomes several rules is refused when any of them is.
bool isAllowedInUntrustedFilter(std::string_view ruleText);

}  // namespace tessiva::app
