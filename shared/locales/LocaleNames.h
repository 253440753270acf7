#pragma once

#include <optional>
#include <string>

namespace tessiva::locale_names {

// A POSIX locale name ("zh_TW.UTF-8", "de_DE@euro", "C") as the localization code the
// language rules expect: Chinese carries its script ("zh_TW" -> "zh-Hant",
// "zh_CN" -> "zh-Hans"), others keep language and region ("pt_BR" -> "pt-BR");
// "C" and "POSIX" are "en". Nothing for an empty name.
std::optional<std::string> localizationCode(const std::string& posixName);

// The same name as a preferred-language entry: "en_US" -> "en-US",
// "zh_TW" -> "zh-Hant-TW", "zh_CN" -> "zh-Hans-CN".
std::optional<std::string> preferredLanguage(const std::string& posixName);

// The language part alone ("de_DE.UTF-8" -> "de"); nothing for "C", "POSIX" or "".
std::optional<std::string> languageCode(const std::string& posixName);

// The script of Chinese for a region: Traditional for TW, HK and MO, else Simplified.
std::string chineseScript(const std::string& region);

}  // namespace tessiva::locale_names
