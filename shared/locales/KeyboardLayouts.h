#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessiva {

// The languages of the user's keyboard layouts, from the X keyboard configuration:
// the configured layouts (XKBLAYOUT of the keyboard defaults, else
// $XKB_DEFAULT_LAYOUT) and, per layout, the first language the rules file lists.
class KeyboardLayouts {
public:
    using LayoutSource = std::function<std::vector<std::string>()>;

    KeyboardLayouts(LayoutSource layouts, std::filesystem::path rulesFile);
    static KeyboardLayouts system();

    // The layouts' languages as two-letter codes; Chinese carries its script
    // ("zh-Hans", "zh-Hant"). Layouts without a known language are left out.
    std::vector<std::string> languages() const;

    // "us,de" from a keyboard defaults file (XKBLAYOUT=...), split at commas.
    static std::vector<std::string> layoutsFromDefaultsFile(const std::filesystem::path& file);
    // The language of one layout in a rules file such as evdev.xml.
    static std::optional<std::string> layoutLanguage(const std::string& rulesXml, const std::string& layout);

private:
    LayoutSource layouts_;
    std::filesystem::path rulesFile_;
};

}  // namespace tessiva
