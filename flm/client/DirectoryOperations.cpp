/*
 * Supplies the disk steps for copying, syncing and swapping folders, and the swap built from them.
 * FileOperations::real binds the steps to the file system, while replaceDirectory reaches the disk
 * through the steps it is given, apart from its check that the target exists. Failures travel as
 * error codes, and a swap that fails half-way tries to undo its first rename. Syncing is not part
 * of the swap, so a caller that wants it to outlast a power cut has to run the sync steps around
 * it.
 */
#include "flm/client/DirectoryOperations.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "shared/logger/Logger.h"

namespace tessiva::flm {

namespace fs = std::filesystem;

namespace {

void fsyncPath(const fs::path& path, bool folder, std::error_code& ec) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    // errno is stored before close, which could overwrite it. ec is written only on failure, so
    // the caller must pass it in cleared.
    if (::fsync(fd) != 0) ec.assign(errno, std::generic_category());
    ::close(fd);
}

void fsyncTree(const fs::path& root, std::error_code& ec) {
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Links are left out because opening one would follow it and sync its destination, which
        // may lie outside the tree.
        if (it->is_symlink(ec) || ec) continue;
        const bool folder = it->is_directory(ec);
        if (ec) return;
        if (folder || it->is_regular_file(ec)) fsyncPath(it->path(), folder, ec);
        if (ec) return;
    }
    if (!ec) fsyncPath(root, true, ec);  // after its entries: the folder lists them all
}

}  // namespace

FileOperations FileOperations::real() {
    FileOperations ops;
    ops.copyTree = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
        // Links are copied as links; without copy_symlinks the copy would follow them.
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    };
    ops.rename = [](const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); };
    ops.removeTree = [](const fs::path& path, std::error_code& ec) { fs::remove_all(path, ec); };
    ops.syncTree = fsyncTree;
    ops.syncFolder = [](const fs::path& folder, std::error_code& ec) { fsyncPath(folder, true, ec); };
    return ops;
}

std::string newUuidString() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint64_t hi = generator();
    uint64_t lo = generator();
    // Only the top digit of the third group is replaced: ABCD becomes 4BCD. The next line fixes
    // the top two bits of lo to 10, so the fourth group starts with 8, 9, A or B.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                       lo & 0xFFFFFFFFFFFFULL);
}

fs::path uniqueSibling(const fs::path& folder, const std::string& tag) {
    fs::path base = folder.lexically_normal();
    // "/data/db/" has an empty file name, and its parent path is "/data/db". Without this step the
    // new name would land inside the folder instead of beside it.
    if (base.filename().empty()) base = base.parent_path();
    return base.parent_path() / (base.filename().string() + "." + tag + "-" + newUuidString());
}

std::error_code replaceDirectory(const fs::path& target, const fs::path& replacement, const FileOperations& ops,
                                 const fs::path& keepOldAt) {
    std::error_code ec;
    // The link itself is examined, not its destination, so a dangling link at the target also
    // counts as present and is moved aside.
    const bool hadTarget = fs::exists(fs::symlink_status(target, ec));
    const fs::path aside = keepOldAt.empty() ? uniqueSibling(target, "aside") : keepOldAt;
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
        // The replacement still lies under its own name here, and removing it is left to the
        // caller.
        return ec;
    }
    if (hadTarget && keepOldAt.empty()) {
        std::error_code removal;
        // The new folder is already in place, so a failed removal is only logged and the swap
        // still counts as done.
        ops.removeTree(aside, removal);
        if (removal) LogWarn(fmt::format("Cannot remove the old folder {}: {}", aside.string(), removal.message()));
    }
    return {};
}

}  // namespace tessiva::flm
