#pragma once

#include <string>

namespace tessiva::app {

// A rule as a log line names it: whole, or the start of one far too long (a stored rule
// can be a megabyte), cut before a character, with its length.
std::string ruleInLog(const std::string& rule);

}  // namespace tessiva::app
