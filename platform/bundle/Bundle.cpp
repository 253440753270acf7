/*
 * Finds the running program's bundle from the path of its executable, and looks up programs in its
 * bin folder by plain name.
 */
#include "platform/bundle/Bundle.h"

#include <unistd.h>

namespace tessiva::platform {
namespace {

std::filesystem::path locateMainBundle() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.parent_path().filename() == "bin") {
        const auto root = exe.parent_path().parent_path();
        if (std::filesystem::is_directory(root / "share" / "tessiva", ec)) return root;
    }
    return std::filesystem::path(TESSIVA_BUNDLE_DIR);
}

}  // namespace

// Located once, on the first call, and never destroyed, so the reference stays valid even while
// other statics are torn down at exit.
const Bundle& Bundle::main() {
    static const Bundle* const bundle = new Bundle(locateMainBundle());
    return *bundle;
}

std::optional<std::filesystem::path> Bundle::auxiliaryExecutable(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    auto path = executablesPath() / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

}  // namespace tessiva::platform
