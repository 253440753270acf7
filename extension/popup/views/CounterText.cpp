/*
 * Turns a count into the text of a counter line. counterText groups the digits through ICU, then
 * hands both the raw count and the grouped text to a small formatter, so a translated format may
 * use either argument, or both, in any order.
 */
#include "extension/popup/views/CounterText.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace tessiva::extension {

std::string groupedDecimal(int64_t count, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createInstance(where, UNUM_DECIMAL, status));
    // Without a usable ICU formatter the count still appears, as plain digits: 1234 gives "1234".
    if (U_FAILURE(status) || !formatter) return std::to_string(count);
    formatter->setGroupingUsed(true);
    icu::UnicodeString text;
    formatter->format(static_cast<int64_t>(count), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string fillCounterFormat(std::string_view format, int64_t count, std::string_view groupedText) {
    static constexpr std::string_view kInteger = "%1$lld";
    static constexpr std::string_view kText = "%2$@";
    std::string out;
    // A single pass, so inserted text is not scanned again. "%%%2$@" with the text "5" gives "%5":
    // the first two signs become one, then the placeholder matches.
    for (size_t i = 0; i < format.size();) {
        const std::string_view rest = format.substr(i);
        if (rest.starts_with(kInteger)) {
            out += std::to_string(count);
            i += kInteger.size();
        } else if (rest.starts_with(kText)) {
            out += groupedText;
            i += kText.size();
        } else if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

std::string counterText(std::string_view format, int64_t count, std::string_view locale) {
    return fillCounterFormat(format, count, groupedDecimal(count, locale));
}

}  // namespace tessiva::extension
