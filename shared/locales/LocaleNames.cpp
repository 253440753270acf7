/*
 * Cuts POSIX locale names into language and region and joins them again in the forms the language
 * rules need. Two of the conversions go through one split, which drops the encoding and modifier
 * and reads "C" as English; languageCode does its own cutting because it must give nothing for
 * "C".
 */
#include "shared/locales/LocaleNames.h"

namespace tessiva::locale_names {
namespace {

struct Parts {
    std::string language;
    std::string region;
};

// Gives "pt" and "BR" for "pt_BR.UTF-8". A name with no region keeps an empty one, and a name
// without a language, such as "_US", gives nothing.
std::optional<Parts> split(const std::string& posixName) {
    std::string name = posixName.substr(0, posixName.find_first_of(".@"));
    if (name.empty()) return std::nullopt;
    if (name == "C" || name == "POSIX") return Parts{"en", ""};
    const auto sep = name.find_first_of("_-");
    Parts parts{name.substr(0, sep), sep == std::string::npos ? "" : name.substr(sep + 1)};
    if (parts.language.empty()) return std::nullopt;
    return parts;
}

}  // namespace

std::string chineseScript(const std::string& region) {
    return region == "TW" || region == "HK" || region == "MO" ? "Hant" : "Hans";
}

std::optional<std::string> localizationCode(const std::string& posixName) {
    const auto parts = split(posixName);
    if (!parts) return std::nullopt;
    // The script replaces the region here; preferredLanguage keeps both.
    if (parts->language == "zh") return "zh-" + chineseScript(parts->region);
    return parts->region.empty() ? parts->language : parts->language + "-" + parts->region;
}

std::optional<std::string> preferredLanguage(const std::string& posixName) {
    const auto parts = split(posixName);
    if (!parts) return std::nullopt;
    std::string code = parts->language;
    if (parts->language == "zh") code.append("-").append(chineseScript(parts->region));
    if (!parts->region.empty()) code.append("-").append(parts->region);
    return code;
}

std::optional<std::string> languageCode(const std::string& posixName) {
    const std::string name = posixName.substr(0, posixName.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    const std::string language = name.substr(0, name.find_first_of("_-"));
    if (language.empty()) return std::nullopt;
    return language;
}

}  // namespace tessiva::locale_names
