#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/locales/KeyboardLayouts.h"

namespace tessiva {

// What the process knows about its user's languages.
struct LocaleEnvironment {
    // POSIX locale names in preference order ($LANGUAGE entries, then $LC_ALL,
    // $LC_MESSAGES, $LANG).
    std::vector<std::string> userLocales;
    // The current locale's POSIX name (messages category), if any.
    std::optional<std::string> currentLocale;
    // The localizations the program ships ("en", "de", "zh-Hans", ...).
    std::vector<std::string> bundleLocalizations;

    static LocaleEnvironment fromProcess();
};

// The language rules over one environment.
class LocaleResolver {
public:
    LocaleResolver(LocaleEnvironment environment, KeyboardLayouts keyboards);

    std::string preferredLocaleCode() const;
    std::string navigatorLang() const;
    std::vector<std::string> systemPreferredLanguages() const;
    std::string filtersLocalizationLang() const;
    std::set<std::string> inputLayoutLangs() const;
    std::set<std::string> filtersPreferredLangs() const;

    // Page rule: "Hant" -> "zh-TW", else "Hans" -> "zh-CN", else unchanged.
    static std::string navigatorRule(const std::string& code);
    // Filters rule: "-Hans" -> "zh", else "-Hant" -> "zh_TW", else unchanged.
    static std::string filtersRule(const std::string& code);

private:
    LocaleEnvironment environment_;
    KeyboardLayouts keyboards_;
};

// The process's languages: preferredLocaleCode, navigatorLang and
// systemPreferredLanguages are worked out once; the others on each read.
namespace Locales {
const std::string& preferredLocaleCode();
const std::string& navigatorLang();
const std::vector<std::string>& systemPreferredLanguages();
std::string filtersLocalizationLang();
std::set<std::string> inputLayoutLangs();
std::set<std::string> filtersPreferredLangs();
}  // namespace Locales

class Bundle;

// The text for `key` in the program's localization, else in English, else the key;
// the empty text when the program ships no English table and has no translation.
std::string LocalizedString(const std::string& key, const std::string& comment = "");
// The same over a given bundle of string tables.
std::string LocalizedString(const Bundle& bundle, const std::string& key);

}  // namespace tessiva

// For callers in C: the text stays valid until the calling thread's next call.
extern "C" const char* TessivaLocalizedString(const char* key, const char* comment);
