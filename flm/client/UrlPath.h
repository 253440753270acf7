#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::flm {

// The last component of the path of a URL reference, percent-decoded; nothing when
// the text is not a valid URL reference (spaces, non-ASCII or other characters a URL
// cannot hold, a broken percent escape).
std::optional<std::string> lastPathComponentOfUrl(std::string_view urlText);

// The last component of a text taken as a path: what follows the last slash, with
// trailing slashes ignored.
std::string lastPathComponentOfText(std::string_view text);

}  // namespace tessiva::flm
