#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::crashreporter {

// The "Localizable" texts of the reporter's resource folder: "strings/<language>.json",
// one JSON object from key to text per language.
class StringsTable {
public:
    // `languages` in the user's order of preference, as "de-AT" or "de"; English is
    // the fallback after them.
    StringsTable(std::filesystem::path resourceFolder, std::vector<std::string> languages);

    // The user's text for `key`; else the English text; else the key itself. Each
    // key's text is looked up once.
    const std::string& text(const std::string& key);

    // The languages the session asks for, from GLib's list ("de_AT.UTF-8" gives
    // "de-AT" and "de"); "C" and "POSIX" name none.
    static std::vector<std::string> userLanguages();

private:
    std::optional<std::string> lookUp(const std::string& language, const std::string& key);

    std::filesystem::path folder_;
    std::vector<std::string> languages_;
    std::map<std::string, std::map<std::string, std::string>> tables_;
    std::map<std::string, std::string> texts_;
};

// `format` with its one text placeholder ("%@" or "%1$@") replaced by `argument`, taken
// literally; "%%" reads as '%'. Other placeholders stay as they are.
std::string formatWithText(std::string_view format, std::string_view argument);

}  // namespace tessiva::crashreporter
