/*
 * Looks up user interface texts in JSON string tables that are read from disk on first use and
 * then kept in memory. Localized takes the shared current bundle, creating it on first demand,
 * asks it for a text, and asks again in English when the answer equals the key. Each Bundle guards
 * its table cache with its own mutex, while a separate mutex guards which bundle is current.
 */
#include "shared/strings/Localized.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "shared/locales/Locales.h"
#include "shared/logger/Logger.h"

#ifndef TESSIVA_RESOURCE_DIR
#define TESSIVA_RESOURCE_DIR ""
#endif

namespace tessiva {
namespace fs = std::filesystem;

Bundle::Bundle(fs::path resourcePath, std::optional<std::string> localization)
    : resourcePath_(std::move(resourcePath)),
      localization_(localization ? std::move(*localization) : Locales::preferredLocaleCode()) {}

std::shared_ptr<const Bundle> Bundle::main() {
    static const std::shared_ptr<const Bundle> instance = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            // Two steps up from the executable: "/opt/t/bin/app" gives "/opt/t/share/tessiva".
            const fs::path beside = exe.parent_path().parent_path() / "share" / "tessiva";
            if (fs::is_directory(beside, ec)) return std::make_shared<const Bundle>(beside);
        }
        return std::make_shared<const Bundle>(fs::path(TESSIVA_RESOURCE_DIR));
    }();
    return instance;
}

std::shared_ptr<const Bundle::Table> Bundle::table(const std::string& localization, std::string_view name) const {
    fs::path file = resourcePath_ / "strings";
    if (name != Localized::kDefaultTable) file /= std::string(name);
    file /= localization + ".json";
    // Held while the file is read too, so two threads cannot load the same table twice.
    std::lock_guard guard(mutex_);
    if (auto it = tables_.find(file.string()); it != tables_.end()) return it->second;
    auto table = std::make_shared<Table>();
    std::ifstream in(file);
    if (in) {
        // Without exceptions a syntax error yields a discarded value, which is no object and so
        // ends in the log message below.
        const auto json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (json.is_object()) {
            for (const auto& [key, value] : json.items()) {
                if (value.is_string()) table->emplace(key, value.get<std::string>());
            }
        } else {
            LogError("String table " + file.string() + " is not a JSON object of texts");
        }
    }
    // An absent or broken file is cached as an empty table, so it is not read or logged again by
    // this bundle, and a file added later goes unnoticed.
    tables_.emplace(file.string(), table);
    return table;
}

std::string Bundle::localizedString(std::string_view key, std::string_view tableName,
                                   std::optional<std::string> localization) const {
    // The shared pointer is used without the lock, which works because a table is not changed once
    // it is cached.
    const auto entries = table(localization ? *localization : localization_, tableName);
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

// Passing null makes the next bundle() call fall back to Bundle::main().
void Localized::setBundle(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard guard(bundleMutex);
    currentBundle() = std::move(bundle);
}

std::string Localized::string(std::string_view key, std::optional<std::string_view> table) {
    // The temporary shared pointer lives until the lookup returns, so a setBundle() on another
    // thread cannot destroy the bundle in use.
    return string(*bundle(), key, table);
}

std::string Localized::string(const Bundle& bundle, std::string_view key, std::optional<std::string_view> table) {
    const std::string_view tableName = table.value_or(kDefaultTable);
    std::string text = bundle.localizedString(key, tableName);
    // A translation spelled like its key is looked up again, in English; a program
    // without English texts gets the key.
    if (text != key) return text;
    return bundle.localizedString(key, tableName, "en");
}

}  // namespace tessiva
