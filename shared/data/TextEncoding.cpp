/*
 * Turns text of a named or detected charset into UTF-8 with ICU. A charset name ICU can open takes
 * precedence over byte-order marks. Input that needs decoding goes through convert, which logs a
 * warning and returns nothing when ICU reports a failure; the other paths return the bytes without
 * validating them.
 */
#include "shared/data/TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstring>
#include <memory>

#include "shared/logger/Logger.h"

namespace tessiva {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

Converter openConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status)) {
        if (converter) ucnv_close(converter);
        return Converter(nullptr, ucnv_close);
    }
    return Converter(converter, ucnv_close);
}

// substr stops at the end of the data, so text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

// Decodes strictly: a byte sequence that is not valid in the charset fails the whole text.
std::optional<std::string> convert(std::string_view data, const char* charset) {
    Converter from = openConverter(charset);
    Converter to = openConverter("UTF-8");
    if (!from || !to) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default is to substitute a replacement character for bad input; the stop callback
    // turns it into an error instead.
    ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::string out(data.size() * 4 + 16, '\0');
    char* target = out.data();
    const char* source = data.data();
    // ICU functions do nothing when handed a failure status, so the conversion starts with a fresh
    // one.
    status = U_ZERO_ERROR;
    // Without a pivot buffer of our own ICU requires the flush flag. Flushing also makes a
    // character cut off at the end an error.
    ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, data.data() + data.size(), nullptr,
                   nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status)) {
        UErrorCode nameStatus = U_ZERO_ERROR;
        const char* name = ucnv_getName(from.get(), &nameStatus);
        LogWarn(std::string("Can't convert url content from ") + (name ? name : charset) + " to UTF8.");
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(target - out.data()));
    // The decoding keeps a byte-order mark; only a whole one is removed.
    if (startsWith(out, kUtf8Bom)) out.erase(0, kUtf8Bom.size());
    return out;
}

}  // namespace

std::optional<std::string> toUTF8(std::string_view data, const std::optional<std::string>& charset) {
    if (data.empty()) return std::string(data);
    if (charset) {
        // A name ICU does not know falls through to the byte-order marks below.
        if (Converter named = openConverter(charset->c_str())) {
            UErrorCode status = U_ZERO_ERROR;
            const std::string canonical = ucnv_getName(named.get(), &status);
            // Comparing ICU's canonical name catches aliases and case variants such as "utf-8".
            // These bytes are returned as they are, including a leading mark.
            if (canonical == "UTF-8") return std::string(data);
            return convert(data, canonical.c_str());
        }
    }
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    if (startsWith(data, std::string_view("\x00\x00\xFE\xFF", 4))) return convert(data, "UTF-32BE");
    // Must come before the UTF-16LE test, because FF FE also begins the UTF-32LE mark.
    if (startsWith(data, std::string_view("\xFF\xFE\x00\x00", 4))) return convert(data, "UTF-32LE");
    if (startsWith(data, "\xFE\xFF")) return convert(data, "UTF-16BE");
    if (startsWith(data, "\xFF\xFE")) return convert(data, "UTF-16LE");
    if (startsWith(data, kUtf8Bom)) return std::string(data.substr(kUtf8Bom.size()));
    return std::string(data);
}

}  // namespace tessiva
