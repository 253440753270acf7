#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessiva::extension {

// `count` in the decimal style of `locale` (ICU's name, e.g. "de_DE"), with its grouping
// separators; the current locale when `locale` is empty.
std::string groupedDecimal(int64_t count, std::string_view locale = {});

// Fills a counter format: "%1$lld" takes the count as an integer, "%2$@" the count as
// grouped text; "%%" is a percent sign. Anything else is copied as it stands.
std::string fillCounterFormat(std::string_view format, int64_t count, std::string_view groupedText);

// The counter line of a format for `count` in `locale`.
std::string counterText(std::string_view format, int64_t count, std::string_view locale = {});

}  // namespace tessiva::extension
