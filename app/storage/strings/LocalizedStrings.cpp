#include "app/storage/strings/LocalizedStrings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/storage/support/FatalError.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace fs = std::filesystem;

StringTables::StringTables(fs::path resourceRoot, std::vector<std::string> languages)
    : root_(std::move(resourceRoot)), languages_(std::move(languages)) {}

const std::map<std::string, std::string>& StringTables::load(const std::string& language, std::string_view table) {
    const std::string id = language + "/" + std::string(table);
    if (auto it = tables_.find(id); it != tables_.end()) return it->second;
    std::map<std::string, std::string> entries;
    const fs::path file = root_ / "strings" / language / (std::string(table) + ".json");
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        auto doc = nlohmann::json::parse(text.str(), nullptr, false);
        if (doc.is_object()) {
            for (const auto& [key, value] : doc.items()) {
                if (value.is_string()) entries.emplace(key, value.get<std::string>());
            }
        } else {
            LogError(fmt::format("Unreadable strings table {}", file.string()));
        }
    }
    return tables_.emplace(id, std::move(entries)).first->second;
}

std::string StringTables::string(std::string_view key, std::string_view table) {
    std::lock_guard guard(mutex_);
    const std::string k(key);
    for (const auto& language : languages_) {
        const auto& entries = load(language, table);
        if (auto it = entries.find(k); it != entries.end() && it->second != k) return it->second;
    }
    const auto& english = load("en", table);
    if (auto it = english.find(k); it != english.end()) return it->second;
    return k;
}

std::vector<std::string> StringTables::preferredLanguages() {
    std::vector<std::string> raw;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string all(list);
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) raw.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            raw.emplace_back(value);
            break;
        }
    }
    std::vector<std::string> languages;
    auto add = [&](const std::string& l) {
        if (!l.empty() && l != "C" && l != "POSIX" && l.find('/') == std::string::npos && l[0] != '.' &&
            std::find(languages.begin(), languages.end(), l) == languages.end())
            languages.push_back(l);
    };
    for (const auto& entry : raw) {
        std::string l = entry.substr(0, entry.find_first_of(".@"));
        add(l);
        if (auto underscore = l.find('_'); underscore != std::string::npos) add(l.substr(0, underscore));
    }
    return languages;
}

StringTables& StringTables::shared() {
    static StringTables tables(resourceBundle(), preferredLanguages());
    return tables;
}

std::string localizedString(std::string_view key, std::string_view table) {
    return StringTables::shared().string(key, table);
}

namespace localized {
#define TESSIVA_DEFINE_LOCALIZED(name, key)                              \
    const std::string& name() {                                          \
        static const std::string text = localizedString(key);           \
        return text;                                                     \
    }
TESSIVA_LOCALIZED_KEYS(TESSIVA_DEFINE_LOCALIZED)
#undef TESSIVA_DEFINE_LOCALIZED

const std::vector<std::string_view>& allKeys() {
#define TESSIVA_LIST_LOCALIZED(name, key) key,
    static const std::vector<std::string_view> keys = {TESSIVA_LOCALIZED_KEYS(TESSIVA_LIST_LOCALIZED)};
#undef TESSIVA_LIST_LOCALIZED
    return keys;
}
}  // namespace localized

const fs::path& resourceBundle() {
    static const fs::path bundle = platform::resourceDirectory();
    return bundle;
}

const ImageResource& trayActiveImage() {
    static const ImageResource image{"tray/active", resourceBundle()};
    return image;
}

const ImageResource& trayInactiveImage() {
    static const ImageResource image{"tray/inactive", resourceBundle()};
    return image;
}

fs::path imageFile(const ImageResource& image) {
    for (const char* ext : {".svg", ".png"}) {
        fs::path file = image.bundle / "images" / (image.name + ext);
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return file;
    }
    fatalError(fmt::format("Image resource {} is missing from {}", image.name, image.bundle.string()));
}

}  // namespace tessiva::app
