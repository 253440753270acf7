#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessiva::designsystem {

inline constexpr std::string_view kDesignSystemBundleName = "BKSEDesignSystem_BKSEDesignSystem.bundle";

// An image of the design system's folder by asset name. Symbolic images are single-colour
// drawings the renderer tints with the foreground colour; the others keep their colours.
struct ImageRef {
    std::string_view asset;
    bool symbolic = true;
    friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

namespace images {
ImageRef thinkingPondo();
ImageRef thumbsUpPondo();
ImageRef logo();
ImageRef pause();
ImageRef settings();
ImageRef webBrowsingSecurity();
ImageRef target();
ImageRef dislike();
ImageRef attention();
ImageRef arrowRight();
}  // namespace images

// The folders searched for the design system's folder, in order: the program's
// resources, the extension's resources, the bundle root.
std::vector<std::filesystem::path> designSystemBundleCandidates(const std::filesystem::path& bundleRoot);
// The first candidate holding the design system's folder, as that folder's path.
std::optional<std::filesystem::path> findDesignSystemBundle(const std::vector<std::filesystem::path>& candidates);

// The design system's folder under the running program's bundle, found once. The program
// is not packaged right without it: it stops with "unable to find bundle named
// BKSEDesignSystem_BKSEDesignSystem".
const std::filesystem::path& designSystemBundle();
// Points the search at another bundle root before the first use (tests, tools).
void setDesignSystemSearchRoot(std::filesystem::path root);

// The file drawing an image in a design system folder ("<asset>.svg", symbolic ones
// "<asset>-symbolic.svg"); none when missing.
std::optional<std::filesystem::path> imageFile(const std::filesystem::path& bundle, ImageRef image);

// The toolbar's two images as file bytes, read once; an image missing from the folder is
// one empty image (no bytes), the same at every call.
namespace toolbar {
const std::vector<uint8_t>& toolbarOn();
const std::vector<uint8_t>& toolbarOff();
}  // namespace toolbar

}  // namespace tessiva::designsystem
