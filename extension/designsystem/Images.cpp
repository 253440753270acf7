/*
 * Locates the design system's folder on disk and maps image references to files inside it. The
 * first call of designSystemBundle reads the search root, tries the candidates in order and keeps
 * the result for the life of the process; the toolbar images are then read from that folder. A
 * root set after that first call therefore changes nothing. The mutex covers only the root, while
 * the found path relies on the one-time initialisation of a local static.
 */
#include "extension/designsystem/Images.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/bundle/Bundle.h"

namespace tessiva::designsystem {

namespace images {
// The assets are string literals, so the string_view inside an ImageRef stays valid however long
// the reference is kept.
ImageRef thinkingPondo() { return {"Brakvel/thinking_pondo", false}; }
ImageRef thumbsUpPondo() { return {"Brakvel/pondo_thumbs_up", false}; }
ImageRef logo() { return {"Brakvel/logo-brakvel", false}; }
ImageRef pause() { return {"Icons/Popup/Pause", true}; }
ImageRef settings() { return {"Icons/Popup/Settings", true}; }
ImageRef webBrowsingSecurity() { return {"Icons/Popup/WebBrowsingSecurity", true}; }
ImageRef target() { return {"Icons/Popup/Target", true}; }
ImageRef dislike() { return {"Icons/Popup/Dislike", true}; }
ImageRef attention() { return {"Icons/Popup/Attention", true}; }
ImageRef arrowRight() { return {"Icons/Popup/ArrowRight", true}; }
}  // namespace images

std::vector<std::filesystem::path> designSystemBundleCandidates(const std::filesystem::path& bundleRoot) {
    const platform::Bundle bundle(bundleRoot);
    return {bundle.resourcePath(), bundle.resourcePath() / "extension", bundle.bundlePath()};
}

std::optional<std::filesystem::path> findDesignSystemBundle(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        // An empty candidate joined with the folder name would give a relative path and search the
        // current directory instead.
        if (candidate.empty()) continue;
        std::error_code error;
        const auto path = candidate / kDesignSystemBundleName;
        // With the error_code overload a folder that can't be examined counts as no match, so the
        // search goes on instead of throwing.
        if (std::filesystem::is_directory(path, error)) return path;
    }
    return std::nullopt;
}

namespace {

std::mutex searchRootMutex;
// Hold searchRootMutex while using the returned reference; the function itself takes no lock.
std::optional<std::filesystem::path>& searchRoot() {
    static std::optional<std::filesystem::path> root;
    return root;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<uint8_t>& toolbarImage(std::string_view asset) {
    // Callers keep only the reference; the two images live for the process.
    auto file = imageFile(designSystemBundle(), {asset, false});
    // Each call allocates a new vector that is never destroyed, so call this once per image and
    // keep the reference in a static, as toolbarOn and toolbarOff do.
    return *new std::vector<uint8_t>(file ? readBytes(*file) : std::vector<uint8_t>{});
}

}  // namespace

void setDesignSystemSearchRoot(std::filesystem::path root) {
    std::lock_guard guard(searchRootMutex);
    searchRoot() = std::move(root);
}

const std::filesystem::path& designSystemBundle() {
    static const std::filesystem::path found = [] {
        std::filesystem::path root;
        {
            std::lock_guard guard(searchRootMutex);
            // value_or evaluates its argument either way, so the main bundle is looked up even
            // when a root was set.
            root = searchRoot().value_or(platform::Bundle::main().bundlePath());
        }
        auto path = findDesignSystemBundle(designSystemBundleCandidates(root));
        if (!path) {
            std::fputs("unable to find bundle named BKSEDesignSystem_BKSEDesignSystem\n", stderr);
            // Stopping here means designSystemBundle only ever returns a folder that was found,
            // and callers need no check.
            std::abort();
        }
        return *path;
    }();
    return found;
}

// For example, Icons/Popup/Pause is symbolic and becomes Icons/Popup/Pause-symbolic.svg, while
// Icons/Toolbar/toolbar-on is asked for as non-symbolic and becomes toolbar-on.svg.
std::optional<std::filesystem::path> imageFile(const std::filesystem::path& bundle, ImageRef image) {
    // Single-colour drawings carry the "-symbolic" suffix, which tells GTK to tint them.
    auto path = bundle / (std::string(image.asset) + (image.symbolic ? "-symbolic.svg" : ".svg"));
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
    return std::nullopt;
}

namespace toolbar {
const std::vector<uint8_t>& toolbarOn() {
    static const std::vector<uint8_t>& image = toolbarImage("Icons/Toolbar/toolbar-on");
    return image;
}
const std::vector<uint8_t>& toolbarOff() {
    static const std::vector<uint8_t>& image = toolbarImage("Icons/Toolbar/toolbar-off");
    return image;
}
}  // namespace toolbar

}  // namespace tessiva::designsystem
