/*
 * Finds the languages of the configured keyboard layouts by joining two sources: a list of layout
 * names and the XML rules file that describes each layout. languages() fetches both afresh on
 * every call, looks each name up as plain text rather than through an XML parser, and turns
 * three-letter language codes into two-letter ones. A file that cannot be read counts as empty, so
 * it leads to fewer languages, not to an error.
 */
#include "shared/locales/KeyboardLayouts.h"

#include <unicode/uloc.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "shared/locales/LocaleNames.h"

namespace tessiva {
namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// ISO 639-2 (both the bibliographic and the terminology forms) to ISO 639-1.
std::optional<std::string> twoLetterCode(const std::string& three) {
    static const std::map<std::string, std::string> table = [] {
        // ICU reports the terminology codes, such as "deu", so the bibliographic ones that differ
        // are listed by hand. emplace keeps an entry that is already there.
        std::map<std::string, std::string> map = {
            {"ger", "de"}, {"fre", "fr"}, {"chi", "zh"}, {"cze", "cs"}, {"dut", "nl"}, {"gre", "el"},
            {"per", "fa"}, {"rum", "ro"}, {"slo", "sk"}, {"arm", "hy"}, {"baq", "eu"}, {"bur", "my"},
            {"geo", "ka"}, {"ice", "is"}, {"mac", "mk"}, {"mao", "mi"}, {"may", "ms"}, {"wel", "cy"},
            {"alb", "sq"}, {"tib", "bo"}};
        for (const char* const* code = uloc_getISOLanguages(); *code; ++code) {
            const std::string two = *code;
            const std::string iso3 = uloc_getISO3Language(two.c_str());
            // ICU's list also holds languages that have only a three-letter code; these are
            // skipped.
            if (two.size() == 2 && !iso3.empty()) map.emplace(iso3, two);
        }
        return map;
    }();
    const auto it = table.find(three);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Looks for the tag between from and to only, so a layout that lacks a tag cannot pick it up from
// the next layout.
std::optional<std::string> firstTagValue(const std::string& xml, std::size_t from, std::size_t to,
                                         const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const auto start = xml.find(open, from);
    if (start == std::string::npos || start >= to) return std::nullopt;
    const auto end = xml.find(close, start);
    if (end == std::string::npos || end > to) return std::nullopt;
    return xml.substr(start + open.size(), end - start - open.size());
}

}  // namespace

KeyboardLayouts::KeyboardLayouts(LayoutSource layouts, std::filesystem::path rulesFile)
    : layouts_(std::move(layouts)), rulesFile_(std::move(rulesFile)) {}

KeyboardLayouts KeyboardLayouts::system() {
    return KeyboardLayouts(
        [] {
            auto layouts = layoutsFromDefaultsFile("/etc/default/keyboard");
            // The environment counts only when the file gives no layout at all.
            if (layouts.empty()) {
                if (const char* env = std::getenv("XKB_DEFAULT_LAYOUT")) layouts = splitCommas(env);
            }
            return layouts;
        },
        "/usr/share/X11/xkb/rules/evdev.xml");
}

std::vector<std::string> KeyboardLayouts::layoutsFromDefaultsFile(const std::filesystem::path& file) {
    std::istringstream lines(readText(file));
    for (std::string line; std::getline(lines, line);) {
        // The name must start the line, so a commented "#XKBLAYOUT=us" is passed over. The first
        // match decides, even with an empty value.
        if (line.rfind("XKBLAYOUT=", 0) != 0) continue;
        std::string value = line.substr(10);
        // The size check keeps a lone quote mark from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return splitCommas(value);
    }
    return {};
}

std::optional<std::string> KeyboardLayouts::layoutLanguage(const std::string& xml, const std::string& layout) {
    for (std::size_t pos = xml.find("<layout>"); pos != std::string::npos; pos = xml.find("<layout>", pos + 1)) {
        // The layout's own configItem comes first, before its variants.
        const auto itemEnd = xml.find("</configItem>", pos);
        if (itemEnd == std::string::npos) break;
        // A layout without a name compares unequal too and is skipped.
        if (firstTagValue(xml, pos, itemEnd, "name") != layout) continue;
        std::optional<std::string> language;
        if (const auto iso639 = firstTagValue(xml, pos, itemEnd, "iso639Id")) language = twoLetterCode(*iso639);
        // Some layouts name a language without a two-letter code; their indicator is one.
        if (!language) {
            const auto indicator = firstTagValue(xml, pos, itemEnd, "shortDescription").value_or("");
            if (indicator.size() == 2 && std::islower(static_cast<unsigned char>(indicator[0])) &&
                std::islower(static_cast<unsigned char>(indicator[1])))
                language = indicator;
        }
        if (!language) return std::nullopt;
        // Language alone does not tell the script, so the country decides: "TW" gives "zh-Hant",
        // "CN" or no country gives "zh-Hans".
        if (language == "zh") {
            const auto country = firstTagValue(xml, pos, itemEnd, "iso3166Id").value_or("");
            language = "zh-" + locale_names::chineseScript(country);
        }
        return language;
    }
    return std::nullopt;
}

std::vector<std::string> KeyboardLayouts::languages() const {
    const std::string xml = readText(rulesFile_);
    std::vector<std::string> result;
    // Order follows the configuration, and two layouts with the same language list it twice.
    for (const auto& layout : layouts_()) {
        if (auto language = layoutLanguage(xml, layout)) result.push_back(*language);
    }
    return result;
}

}  // namespace tessiva
