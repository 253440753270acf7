#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva {

// A folder of resources. String tables are JSON objects from key to text, in the same
// layout the locale helpers read: "strings/<localization>.json" for the default table
// "Localizable", "strings/<table>/<localization>.json" for any other.
class Bundle {
public:
    // Without a localization, the one the user's languages pick among those shipped.
    explicit Bundle(std::filesystem::path resourcePath, std::optional<std::string> localization = std::nullopt);

    // The program's own resources: share/tessiva beside the program's bin/ folder, or
    // the build's resource folder for programs that do not live in a bundle.
    static std::shared_ptr<const Bundle> main();

    const std::filesystem::path& resourcePath() const { return resourcePath_; }
    const std::string& localization() const { return localization_; }
    // The text for `key` in the table of the given localization (by default the
    // bundle's); the key itself when absent.
    std::string localizedString(std::string_view key, std::string_view table,
                                std::optional<std::string> localization = std::nullopt) const;

private:
    using Table = std::map<std::string, std::string, std::less<>>;
    std::shared_ptr<const Table> table(const std::string& localization, std::string_view name) const;

    std::filesystem::path resourcePath_;
    std::string localization_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const Table>> tables_;
};

// Texts of the user interface, with an English fallback.
struct Localized {
    static constexpr std::string_view kDefaultTable = "Localizable";

    // The bundle's text for `key`; when that is the key itself, the English text; when
    // English has none either, the key.
    static std::string string(std::string_view key, std::optional<std::string_view> table = std::nullopt);
    // The same lookup in a bundle of the caller's own (a program's separate resources).
    static std::string string(const Bundle& bundle, std::string_view key,
                              std::optional<std::string_view> table = std::nullopt);

    static std::shared_ptr<const Bundle> bundle();
    static void setBundle(std::shared_ptr<const Bundle> bundle);
};

}  // namespace tessiva
