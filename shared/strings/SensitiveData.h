#pragma once

#include <string>
#include <string_view>

namespace tessiva {

// The text with the value of every cookie, set-cookie and authorization header line
// replaced by "stripped" ("Cookie: a=b" becomes "Cookie: stripped"; the header name
// keeps its spelling). Matches are not anchored to a line start.
std::string strippingSensitiveData(std::string_view text);

// The same in place; returns whether anything was replaced. Used on the log path.
bool stripSensitiveData(std::string& text);

}  // namespace tessiva
