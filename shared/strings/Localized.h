#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

// A folder of resources: string tables live in "<language>.lproj/<table>.json", each a
// JSON object from key to text.
class Bundle {
public:
    explicit Bundle(std::filesystem::path resourcePath,
                    std::optional<std::vector<std::string>> preferredLanguages = std::nullopt);

    // The program's own resources: share/tessiva beside the program's bin/ folder, or
    // the build's resource folder for programs that do not live in a bundle.
    static std::shared_ptr<const Bundle> main();

    const std::filesystem::path& resourcePath() const { return resourcePath_; }
    // "<name>.<type>" in the resource folder, when it exists.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;
    // The text for `key` in the table of the given localization (by default the best
    // one for the user's languages); the key itself when absent.
    std::string localizedString(std::string_view key, std::string_view table,
                                std::optional<std::string> localization = std::nullopt) const;

    // From LANGUAGE, LC_ALL, LC_MESSAGES and LANG, most preferred first.
    static std::vector<std::string> environmentLanguages();

private:
    using Table = std::map<std::string, std::string, std::less<>>;
    std::optional<std::string> bestLocalization() const;
    std::shared_ptr<const Table> table(const std::string& localization, std::string_view name) const;

    std::filesystem::path resourcePath_;
    std::vector<std::string> preferredLanguages_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const Table>> tables_;
};

// Texts of the user interface, with an English fallback.
struct Localized {
    static constexpr std::string_view kDefaultTable = "Localizable";

    // The bundle's text for `key`; when that is the key itself, the English text; when
    // English has none either, the key.
    static std::string string(std::string_view key, std::optional<std::string_view> table = std::nullopt);

    static std::shared_ptr<const Bundle> bundle();
    static void setBundle(std::shared_ptr<const Bundle> bundle);
};

}  // namespace tessiva
