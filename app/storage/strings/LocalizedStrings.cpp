/*
 * Implements the text accessors, the key list and the image lookup on top of the main resource
 * bundle. Each value is built in a function-local static on its first call, which C++ makes
 * thread-safe, and later calls return the same object.
 */
#include "app/storage/strings/LocalizedStrings.h"

#include <fmt/format.h>

#include "app/storage/support/FatalError.h"

namespace tessiva::app {
namespace fs = std::filesystem;

namespace localized {
#define TESSIVA_DEFINE_LOCALIZED(name, key)                              \
    const std::string& name() {                                          \
        static const std::string text = Localized::string(key);           \
        return text;                                                     \
    }
TESSIVA_LOCALIZED_KEYS(TESSIVA_DEFINE_LOCALIZED)
#undef TESSIVA_DEFINE_LOCALIZED

const std::vector<std::string_view>& allKeys() {
#define TESSIVA_LIST_LOCALIZED(name, key) key,
    // The views point at string literals, so they stay valid as long as the program runs.
    static const std::vector<std::string_view> keys = {TESSIVA_LOCALIZED_KEYS(TESSIVA_LIST_LOCALIZED)};
#undef TESSIVA_LIST_LOCALIZED
    return keys;
}
}  // namespace localized

const std::shared_ptr<const Bundle>& resourceBundle() {
    static const std::shared_ptr<const Bundle> bundle = Bundle::main();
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
    // The order matters: when both files exist, the .svg wins.
    for (const char* ext : {".svg", ".png"}) {
        const fs::path file = image.bundle->resourcePath() / "images" / (image.name + ext);
        // With an error code, a missing or unreadable path counts as "not this one" instead of
        // throwing, and the next extension is tried.
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return file;
    }
    fatalError(fmt::format("Image resource {} is missing from {}", image.name, image.bundle->resourcePath().string()));
}

}  // namespace tessiva::app
