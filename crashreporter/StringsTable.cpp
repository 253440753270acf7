/*
 * Finds a text by walking the languages in order, then English, and falls back to the key itself.
 * A language's JSON file is read at its first lookup and kept in tables_, and the answer for a
 * key, fallbacks included, is kept in texts_, so one object does not notice later changes to the
 * files.
 */
#include "crashreporter/StringsTable.h"

#include <glib.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tessiva::crashreporter {

StringsTable::StringsTable(std::filesystem::path resourceFolder, std::vector<std::string> languages)
    : folder_(std::move(resourceFolder)), languages_(std::move(languages)) {}

std::vector<std::string> StringsTable::userLanguages() {
    std::vector<std::string> languages;
    // Variants such as "de_AT.UTF-8" and "de_AT" reduce to the same name; the first one keeps its
    // place in the order.
    const auto add = [&](std::string name) {
        for (const auto& known : languages)
            if (known == name) return;
        languages.push_back(std::move(name));
    };
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        std::string locale(*name);
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale.empty() || locale == "C" || locale == "POSIX") continue;
        for (auto& c : locale)
            if (c == '_') c = '-';
        add(locale);
        if (const auto dash = locale.find('-'); dash != std::string::npos) add(locale.substr(0, dash));
    }
    return languages;
}

std::optional<std::string> StringsTable::lookUp(const std::string& language, const std::string& key) {
    // The empty table is inserted before the file is opened, so a language that fails to load is
    // not tried again.
    auto [table, fresh] = tables_.try_emplace(language);
    if (fresh) {
        // A missing or unreadable table reads as empty: the chain falls back.
        std::ifstream in(folder_ / "strings" / (language + ".json"), std::ios::binary);
        // The `false` turns parse exceptions off: bad JSON gives a discarded value instead.
        const auto object = nlohmann::json::parse(in, nullptr, false);
        if (in && !object.is_discarded() && object.is_object()) {
            for (const auto& [name, value] : object.items())
                if (value.is_string()) table->second.emplace(name, value.get<std::string>());
        }
    }
    const auto found = table->second.find(key);
    if (found == table->second.end()) return std::nullopt;
    return found->second;
}

const std::string& StringsTable::text(const std::string& key) {
    if (const auto known = texts_.find(key); known != texts_.end()) return known->second;
    std::optional<std::string> text;
    for (const auto& language : languages_) {
        if ((text = lookUp(language, key))) break;
    }
    if (!text) text = lookUp("en", key);
    // The returned reference stays valid as more keys are added, since std::map does not move its
    // elements.
    return texts_.emplace(key, text.value_or(key)).first->second;
}

std::string formatWithText(std::string_view format, std::string_view argument) {
    std::string out;
    bool filled = false;
    // "%@: 50%% of %@" with "A" gives "A: 50% of %@". The argument is not scanned, so a "%@"
    // inside it stays.
    for (size_t i = 0; i < format.size(); ++i) {
        const std::string_view rest = format.substr(i);
        if (rest.starts_with("%%")) {
            out += '%';
            ++i;
        } else if (!filled && rest.starts_with("%@")) {
            out += argument;
            filled = true;
            ++i;
        } else if (!filled && rest.starts_with("%1$@")) {
            out += argument;
            filled = true;
            i += 3;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace tessiva::crashreporter
