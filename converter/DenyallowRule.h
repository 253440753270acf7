#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::converter::DenyallowRule {

// A blocking rule with «denyallow=» as rules content blocking can hold: the rule without
// it, then an exception for each denied host that takes that host's requests out of this
// rule («||host» anchored where the pattern may match, with the rule's other options, so
// "important" and "badfilter" follow). Nothing for a text without the option, or for a
// form left to the rule parser, which refuses it as an unsupported modifier: a pattern
// anchored with "|", no «domain=» or «from=», a denied host negated or with a wildcard.
// Throws SyntaxError::invalidModifier for a rule that cannot be written so: an exception
// (only a blocking rule could take its hosts back out of it, and that would block what
// no rule blocked), a regular-expression pattern (no host can be put in front of it),
// "document" (its exceptions would allow whole pages), an empty or malformed host, and
// the option given twice.
std::optional<std::vector<std::string>> rewrite(std::string_view ruleText);

// The denied hosts of a line with «denyallow=», sorted; empty for any other line.
std::vector<std::string> deniedHosts(std::string_view line);

}  // namespace tessiva::converter::DenyallowRule
