/*
 * Works out the user's languages and picks the texts to match. fromProcess collects locale names
 * from environment variables and the list of shipped string tables; LocaleResolver applies the
 * rules to that snapshot, and the Locales functions share one resolver for the whole process.
 * Because that snapshot is taken at first use, locale variables changed later have no effect
 * there, while keyboard layouts are read again on each call that needs them. LocalizedString looks
 * keys up in a bundle, with English as the second choice.
 */
#include "shared/locales/Locales.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "shared/locales/LocaleNames.h"
#include "shared/strings/Localized.h"

#ifndef TESSIVA_RESOURCE_DIR
#define TESSIVA_RESOURCE_DIR "/usr/share/tessiva"
#endif

namespace tessiva {
namespace {

namespace ln = locale_names;
namespace fs = std::filesystem;

// A variable that is set but empty counts as unset, so LC_ALL="" lets LC_MESSAGES or LANG decide.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The localizations the program ships: the string tables in share/tessiva/strings beside
// the running program's bin/ folder, else in the build's bundle. (The bundle object
// itself asks this file for its localization, so the folder is found here directly.)
fs::path shippedStringsFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/app/bin/prog this gives /opt/app/share/tessiva/strings.
        const fs::path beside = exe.parent_path().parent_path() / "share/tessiva/strings";
        if (fs::is_directory(beside, ec)) return beside;
    }
    return fs::path(TESSIVA_RESOURCE_DIR) / "strings";
}

// One code per JSON file, so "de.json" gives "de". A folder that cannot be opened gives an empty
// list, which preferredLocaleCode takes as no limit on the choice.
std::vector<std::string> shippedLocalizations(const fs::path& folder) {
    std::vector<std::string> codes;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") codes.push_back(it->path().stem().string());
    // Directory order is unspecified; sorting makes the shipped[0] fallback predictable.
    std::sort(codes.begin(), codes.end());
    return codes;
}

const LocaleResolver& processResolver() {
    static const LocaleResolver resolver(LocaleEnvironment::fromProcess(), KeyboardLayouts::system());
    return resolver;
}

}  // namespace

LocaleEnvironment LocaleEnvironment::fromProcess() {
    LocaleEnvironment environment;
    if (const auto languages = env("LANGUAGE")) {
        std::stringstream stream(*languages);
        for (std::string item; std::getline(stream, item, ':');)
            if (!item.empty()) environment.userLocales.push_back(item);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const auto value = env(name)) {
            // The first variable set becomes the current locale, but each one set still joins the
            // preference list.
            if (!environment.currentLocale) environment.currentLocale = value;
            environment.userLocales.push_back(*value);
        }
    }
    environment.bundleLocalizations = shippedLocalizations(shippedStringsFolder());
    return environment;
}

LocaleResolver::LocaleResolver(LocaleEnvironment environment, KeyboardLayouts keyboards)
    : environment_(std::move(environment)), keyboards_(std::move(keyboards)) {}

// Takes the first user locale with a shipped table, trying the full code before the bare language.
// With "de" and "en" shipped, "de_AT" becomes "de-AT", which is not there, and then "de", which
// is.
std::string LocaleResolver::preferredLocaleCode() const {
    const auto& shipped = environment_.bundleLocalizations;
    for (const auto& name : environment_.userLocales) {
        const auto code = ln::localizationCode(name);
        if (!code) continue;
        if (shipped.empty()) return *code;
        if (std::find(shipped.begin(), shipped.end(), *code) != shipped.end()) return *code;
        const std::string language = code->substr(0, code->find('-'));
        // Chinese is not cut down to "zh", since that would lose the script; the next locale is
        // tried instead.
        if (language != "zh" && std::find(shipped.begin(), shipped.end(), language) != shipped.end()) return language;
    }
    if (!shipped.empty()) return std::find(shipped.begin(), shipped.end(), "en") != shipped.end() ? "en" : shipped[0];
    // Reached only when nothing is shipped and no user locale gave a code.
    if (environment_.currentLocale) {
        if (auto language = ln::languageCode(*environment_.currentLocale)) return *language;
    }
    return "en";
}

std::string LocaleResolver::navigatorRule(const std::string& code) {
    if (code.find("Hant") != std::string::npos) return "zh-TW";
    if (code.find("Hans") != std::string::npos) return "zh-CN";
    return code;
}

std::string LocaleResolver::filtersRule(const std::string& code) {
    if (code.find("-Hans") != std::string::npos) return "zh";
    if (code.find("-Hant") != std::string::npos) return "zh_TW";
    return code;
}

std::string LocaleResolver::navigatorLang() const { return navigatorRule(preferredLocaleCode()); }

std::vector<std::string> LocaleResolver::systemPreferredLanguages() const {
    std::vector<std::string> languages;
    for (const auto& name : environment_.userLocales) {
        auto language = ln::preferredLanguage(name);
        // Keeps the first place of a repeat: "de_DE" and "de_DE.UTF-8" both become "de-DE".
        if (language && std::find(languages.begin(), languages.end(), *language) == languages.end())
            languages.push_back(*language);
    }
    return languages;
}

std::string LocaleResolver::filtersLocalizationLang() const { return filtersRule(preferredLocaleCode()); }

std::set<std::string> LocaleResolver::inputLayoutLangs() const {
    const auto languages = keyboards_.languages();
    return {languages.begin(), languages.end()};
}

// The result is never empty, as the current language or "en" goes in besides the keyboards'
// languages. Layouts for German and Traditional Chinese under en_US give "de", "en" and "zh_TW".
std::set<std::string> LocaleResolver::filtersPreferredLangs() const {
    std::set<std::string> result;
    for (const auto& language : inputLayoutLangs()) result.insert(filtersRule(language));
    std::optional<std::string> current;
    if (environment_.currentLocale) current = ln::languageCode(*environment_.currentLocale);
    result.insert(filtersRule(current.value_or("en")));
    return result;
}

namespace Locales {

const std::string& preferredLocaleCode() {
    static const std::string value = processResolver().preferredLocaleCode();
    return value;
}
const std::string& navigatorLang() {
    static const std::string value = LocaleResolver::navigatorRule(preferredLocaleCode());
    return value;
}
const std::vector<std::string>& systemPreferredLanguages() {
    static const std::vector<std::string> value = processResolver().systemPreferredLanguages();
    return value;
}
std::string filtersLocalizationLang() { return LocaleResolver::filtersRule(preferredLocaleCode()); }
std::set<std::string> inputLayoutLangs() { return processResolver().inputLayoutLangs(); }
std::set<std::string> filtersPreferredLangs() { return processResolver().filtersPreferredLangs(); }

}  // namespace Locales

std::string LocalizedString(const Bundle& bundle, const std::string& key) {
    const std::string text = bundle.localizedString(key, Localized::kDefaultTable);
    // Getting the key back is taken as no translation, so a text equal to its key goes on to the
    // English look-up too.
    if (text != key) return text;
    std::error_code ec;
    if (!fs::exists(bundle.resourcePath() / "strings" / "en.json", ec)) return "";
    return bundle.localizedString(key, Localized::kDefaultTable, "en");
}

std::string LocalizedString(const std::string& key, const std::string& /*comment*/) {
    return LocalizedString(*Localized::bundle(), key);
}

}  // namespace tessiva

// Null arguments become empty text. The string is kept per thread so that the returned pointer
// outlives the call and other threads do not overwrite it.
extern "C" const char* TessivaLocalizedString(const char* key, const char* comment) {
    static thread_local std::string text;
    text = tessiva::LocalizedString(key ? key : "", comment ? comment : "");
    return text.c_str();
}
