#include "flm/client/DirectoryOperations.h"

#include <fmt/format.h>

#include <random>

#include "shared/logger/Logger.h"

namespace tessiva::flm {

namespace fs = std::filesystem;

FileOperations FileOperations::real() {
    FileOperations ops;
    ops.copyTree = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    };
    ops.rename = [](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); };
    ops.removeTree = [](const fs::path& path, std::error_code& ec) { fs::remove_all(path, ec); };
    return ops;
}

std::string newUuidString() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint64_t hi = generator();
    uint64_t lo = generator();
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                       lo & 0xFFFFFFFFFFFFULL);
}

fs::path uniqueSibling(const fs::path& folder, const std::string& tag) {
    fs::path base = folder.lexically_normal();
    if (base.filename().empty()) base = base.parent_path();
    return base.parent_path() / (base.filename().string() + "." + tag + "-" + newUuidString());
}

std::error_code replaceDirectory(const fs::path& target, const fs::path& replacement, const FileOperations& ops) {
    std::error_code ec;
    const bool hadTarget = fs::exists(fs::symlink_status(target, ec));
    const fs::path aside = uniqueSibling(target, "aside");
    if (hadTarget) {
        ops.rename(target, aside, ec);
        if (ec) return ec;
    }
    ops.rename(replacement, target, ec);
    if (ec) {
        if (hadTarget) {
            std::error_code back;
            ops.rename(aside, target, back);
            if (back)
                LogError(fmt::format("Cannot move {} back to {}: {}", aside.string(), target.string(), back.message()));
        }
        return ec;
    }
    if (hadTarget) {
        std::error_code removal;
        ops.removeTree(aside, removal);
        if (removal) LogWarn(fmt::format("Cannot remove the old folder {}: {}", aside.string(), removal.message()));
    }
    return {};
}

}  // namespace tessiva::flm
