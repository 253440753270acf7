#include "shared/strings/Localized.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shared/logger/Logger.h"

#ifndef TESSIVA_RESOURCE_DIR
#define TESSIVA_RESOURCE_DIR ""
#endif

namespace tessiva {
namespace fs = std::filesystem;

Bundle::Bundle(fs::path resourcePath, std::optional<std::vector<std::string>> preferredLanguages)
    : resourcePath_(std::move(resourcePath)),
      preferredLanguages_(preferredLanguages ? std::move(*preferredLanguages) : environmentLanguages()) {}

std::shared_ptr<const Bundle> Bundle::main() {
    static const std::shared_ptr<const Bundle> instance = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const fs::path beside = exe.parent_path().parent_path() / "share" / "tessiva";
            if (fs::is_directory(beside, ec)) return std::make_shared<const Bundle>(beside);
        }
        return std::make_shared<const Bundle>(fs::path(TESSIVA_RESOURCE_DIR));
    }();
    return instance;
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    fs::path candidate = resourcePath_ / (std::string(name) + (type.empty() ? "" : "." + std::string(type)));
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
    return std::nullopt;
}

std::vector<std::string> Bundle::environmentLanguages() {
    std::vector<std::string> result;
    auto add = [&](std::string value) {
        value = value.substr(0, value.find_first_of(".@"));
        if (value.empty() || value == "C" || value == "POSIX") return;
        std::string dashed = value;
        for (char& c : dashed)
            if (c == '_') c = '-';
        for (const std::string& candidate : {value, dashed, value.substr(0, value.find('_'))}) {
            if (std::find(result.begin(), result.end(), candidate) == result.end()) result.push_back(candidate);
        }
    };
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            add(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            add(value);
            break;
        }
    }
    return result;
}

std::optional<std::string> Bundle::bestLocalization() const {
    std::error_code ec;
    for (const auto& language : preferredLanguages_) {
        if (fs::is_directory(resourcePath_ / (language + ".lproj"), ec)) return language;
    }
    // The development localization when none of the user's languages is there.
    if (fs::is_directory(resourcePath_ / "en.lproj", ec)) return std::string("en");
    return std::nullopt;
}

std::shared_ptr<const Bundle::Table> Bundle::table(const std::string& localization, std::string_view name) const {
    const fs::path file = resourcePath_ / (localization + ".lproj") / (std::string(name) + ".json");
    std::lock_guard guard(mutex_);
    if (auto it = tables_.find(file.string()); it != tables_.end()) return it->second;
    auto table = std::make_shared<Table>();
    std::ifstream in(file);
    if (in) {
        const auto json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (json.is_object()) {
            for (const auto& [key, value] : json.items()) {
                if (value.is_string()) table->emplace(key, value.get<std::string>());
            }
        } else {
            LogError("String table " + file.string() + " is not a JSON object of texts");
        }
    }
    tables_.emplace(file.string(), table);
    return table;
}

std::string Bundle::localizedString(std::string_view key, std::string_view tableName,
                                   std::optional<std::string> localization) const {
    if (!localization) localization = bestLocalization();
    if (!localization) return std::string(key);
    const auto entries = table(*localization, tableName);
    if (auto it = entries->find(key); it != entries->end()) return it->second;
    return std::string(key);
}

namespace {
std::mutex bundleMutex;
std::shared_ptr<const Bundle>& currentBundle() {
    static std::shared_ptr<const Bundle> bundle;
    return bundle;
}
}  // namespace

std::shared_ptr<const Bundle> Localized::bundle() {
    std::lock_guard guard(bundleMutex);
    auto& bundle = currentBundle();
    if (!bundle) bundle = Bundle::main();
    return bundle;
}

void Localized::setBundle(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard guard(bundleMutex);
    currentBundle() = std::move(bundle);
}

std::string Localized::string(std::string_view key, std::optional<std::string_view> table) {
    const std::string_view tableName = table.value_or(kDefaultTable);
    const auto current = bundle();
    std::string text = current->localizedString(key, tableName);
    if (text != key) return text;
    // A translation spelled like its key is looked up again, in English.
    if (!current->pathForResource("en", "lproj")) return text;
    return current->localizedString(key, tableName, "en");
}

}  // namespace tessiva
