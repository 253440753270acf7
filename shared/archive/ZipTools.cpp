#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "shared/archive/SystemUtil.h"
#include "shared/archive/ZipArchiveReader.h"
#include "shared/logger/Logger.h"

namespace tessiva::SystemUtil {
namespace {

namespace fs = std::filesystem;

// The first object under `root` that is not a regular file or a folder.
std::optional<fs::path> findLinkOrSpecial(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) return it->path();
        if (type != fs::file_type::regular && type != fs::file_type::directory) return it->path();
    }
    if (ec) return root;
    return std::nullopt;
}

// Moves the checked tree into place: folders are merged, files replace what is there
// (a link planted at the target is replaced, never followed).
std::error_code mergeInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        const auto targetType = fs::symlink_status(target, ec).type();
        ec.clear();
        if (it->is_directory() && targetType == fs::file_type::directory) {
            if (auto inner = mergeInto(it->path(), target)) return inner;
            continue;
        }
        const bool sameKind = (targetType == fs::file_type::regular && !it->is_directory()) ||
                              targetType == fs::file_type::not_found;
        if (!sameKind) {
            fs::remove_all(target, ec);
            if (ec) return ec;
        }
        fs::rename(it->path(), target, ec);
        if (ec) return ec;
    }
    return ec;
}

// The folder's files and subfolders in a stable order, each with its name in the archive
// below `prefix` (folders end in "/"). A link to a file is stored as the file; a link to
// a folder is not descended into, so a cycle cannot hold the walk.
std::vector<std::pair<fs::path, std::string>> archiveEntries(const fs::path& folder, const std::string& prefix,
                                                             std::error_code& ec) {
    std::vector<std::pair<fs::path, std::string>> entries;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = prefix + it->path().lexically_relative(folder).generic_string();
        entries.emplace_back(it->path(), it->is_directory() ? name + "/" : name);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return entries;
}

// Adds one file or folder; libzip's words on failure.
std::optional<std::string> addEntry(zip_t* archive, const fs::path& path, const std::string& name) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fmt::format("{} cannot be read", path.string());
    zip_int64_t index = -1;
    if (S_ISDIR(st.st_mode)) {
        index = zip_dir_add(archive, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else if (S_ISREG(st.st_mode)) {
        zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
        if (source) {
            index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
        }
    } else {
        return fmt::format("{} is neither a file nor a folder", path.string());
    }
    if (index < 0) return fmt::format("{}: {}", name, zip_strerror(archive));
    // Unix attributes, so that unzip gives files and folders their usual modes.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(st.st_mode & (S_IFMT | 0777)) << 16);
    return std::nullopt;
}

// Writes the archive; libzip writes it under a temporary name and renames it in.
std::optional<std::string> writeArchive(const fs::path& archivePath,
                                        const std::vector<std::pair<fs::path, std::string>>& entries) {
    int code = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string words = zip_error_strerror(&error);
        zip_error_fini(&error);
        return words;
    }
    for (const auto& [path, name] : entries) {
        if (auto failure = addEntry(archive, path, name)) {
            zip_discard(archive);
            return failure;
        }
    }
    if (zip_close(archive) != 0) {
        std::string words = zip_strerror(archive);
        zip_discard(archive);
        return words;
    }
    return std::nullopt;
}

// What libzip's refusal to open the archive says about it, in words.
std::string openFailureWords(int code, const std::string& words) {
    switch (code) {
        case ZIP_ER_NOZIP: return "it is cut short or is not a zip archive: its table of entries is missing";
        case ZIP_ER_INCONS: return "it is damaged: its table of entries is inconsistent";
        case ZIP_ER_MULTIDISK: return "it is one part of an archive split over several files";
        case ZIP_ER_OPEN: return words;
        default: return "it cannot be read: " + words;
    }
}

}  // namespace

std::optional<fs::path> compressFolder(const fs::path& folder, const std::string& ext, bool onlyContents) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        LogError(fmt::format("Input URL \"{}\" must be a directory", folder.string()));
        return std::nullopt;
    }
    const fs::path clean = folder.lexically_normal().string().back() == '/'
                               ? folder.lexically_normal().parent_path()
                               : folder.lexically_normal();
    const std::string name = clean.filename().string();
    if (ext.empty() || ext.find('/') != std::string::npos || name.empty() || name == "." || name == "..") {
        LogError(fmt::format("Can't add \"{}\" extension to: {}", ext, folder.string()));
        return std::nullopt;
    }
    const fs::path parent = clean.parent_path().empty() ? fs::path(".") : clean.parent_path();
    const fs::path archive = parent / (name + "." + ext);
    auto entries = archiveEntries(clean, onlyContents ? "" : name + "/", ec);
    if (ec) {
        LogError(fmt::format("Zipping failed: {} cannot be read: {}", clean.string(), ec.message()));
        return std::nullopt;
    }
    if (!onlyContents) entries.insert(entries.begin(), {clean, name + "/"});
    if (entries.empty()) {
        LogError(fmt::format("Zipping failed: {} holds nothing to zip", clean.string()));
        return std::nullopt;
    }
    if (const auto failure = writeArchive(archive, entries)) {
        LogError(fmt::format("Zipping failed: {}", *failure));
        return std::nullopt;
    }
    return archive;
}

std::optional<bool> uncompress(const fs::path& archive, const fs::path& targetFolder) {
    return unpack(archive, targetFolder, std::nullopt).unpacked ? std::optional(true) : std::nullopt;
}

std::optional<bool> uncompress(const fs::path& archive, const fs::path& targetFolder, const UnpackLimits& limits) {
    return unpack(archive, targetFolder, limits).unpacked ? std::optional(true) : std::nullopt;
}

UnpackOutcome unpack(const fs::path& archive, const fs::path& targetFolder, const std::optional<UnpackLimits>& limits) {
    auto refused = [&archive](const std::string& reason) {
        LogError(fmt::format("Archive {} refused: {}", archive.string(), reason));
        return UnpackOutcome{false, reason};
    };
    auto failed = [&archive](const std::string& reason) {
        LogError(fmt::format("Archive uncompressing result: {}. Output: {}", archive.string(), reason));
        return UnpackOutcome{false, reason};
    };
    ZipArchiveReader reader(archive);
    if (const auto& failure = reader.openFailure()) {
        const std::string reason = openFailureWords(failure->first, failure->second);
        LogError(fmt::format("Archive {} refused: {} (zip error {})", archive.string(), reason, failure->first));
        return failed(reason);
    }
    if (reader.entryCount() == 0) {
        LogInfo(fmt::format("Archive {} is empty", archive.string()));
        return UnpackOutcome{true, {}};
    }
    if (const auto reason = reader.refusal(limits)) return refused(*reason);

    std::string pattern = (targetFolder / ".unzip-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return failed(fmt::format("a private folder cannot be made in {}: {}", targetFolder.string(),
                                  std::generic_category().message(errno)));
    const fs::path fresh = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{fresh};
    if (const auto failure = reader.extractInto(fresh, limits)) return failed(*failure);
    if (const auto bad = findLinkOrSpecial(fresh))
        return refused(fmt::format("it holds a link or special file: {}", bad->lexically_relative(fresh).string()));
    if (const auto ec = mergeInto(fresh, targetFolder))
        return failed(fmt::format("it cannot be moved into {}: {}", targetFolder.string(), ec.message()));
    LogInfo(fmt::format("Archive uncompressed into: {}", targetFolder.string()));
    return UnpackOutcome{true, {}};
}

}  // namespace tessiva::SystemUtil
