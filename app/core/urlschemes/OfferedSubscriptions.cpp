#include "app/core/urlschemes/OfferedSubscriptions.h"

#include <array>

namespace tessiva::app {
namespace {

// The white space of JavaScript's trim, as UTF-8: ASCII spaces and line ends, then
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
constexpr std::array<std::string_view, 24> kWhiteSpace = {
    " ",            "\t",           "\n",           "\v",           "\f",           "\r",
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Returns the length in bytes of one leading white-space character, or 0, which ends the caller's
// loop.
std::string_view::size_type leadingSpace(std::string_view text) {
    for (const auto space : kWhiteSpace)
        if (text.starts_with(space)) return space.size();
    return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// Compares whole UTF-8 sequences: a final "à" (C3 A0) stays, although its last byte also ends the
// no-break space (C2 A0).
std::string_view::size_type trailingSpace(std::string_view text) {
    for (const auto space : kWhiteSpace)
        if (text.ends_with(space)) return space.size();
    return text.ends_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

}  // namespace

// The result points into the argument's memory, so it must not outlive that text.
std::string_view trimmedAsThePageDoes(std::string_view text) {
    while (const auto n = leadingSpace(text)) text.remove_prefix(n);
    while (const auto n = trailingSpace(text)) text.remove_suffix(n);
    return text;
}

void OfferedSubscriptions::add(std::string_view url) {
    std::lock_guard guard(mutex_);
    urls_.emplace(trimmedAsThePageDoes(url));
}

bool OfferedSubscriptions::contains(std::string_view url) const {
    std::lock_guard guard(mutex_);
    return urls_.count(std::string(trimmedAsThePageDoes(url))) > 0;
}

}  // namespace tessiva::app
