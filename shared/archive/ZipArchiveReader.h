#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared/archive/SystemUtil.h"

namespace tessiva::SystemUtil {

// A zip archive read with libzip. Every entry of its table is judged before anything is
// written: a refusal names the entry and the archive is refused whole.
class ZipArchiveReader {
public:
    explicit ZipArchiveReader(const std::filesystem::path& archive);
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader&) = delete;
    ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

    // Why the archive could not be opened (libzip's code and words), or nothing.
    const std::optional<std::pair<int, std::string>>& openFailure() const { return openFailure_; }
    std::uint64_t entryCount() const;

    // Why the archive is refused, naming the entry, or nothing: too many or too large
    // entries, names that leave the folder or name one file twice, links and special
    // files, encryption, unsupported methods, and local headers that disagree with the
    // table.
    std::optional<std::string> refusal(const std::optional<UnpackLimits>& limits);

    // Writes the judged entries below the existing `folder`; the failure naming the
    // entry, or nothing. No file grows beyond the entry limit, whatever the table said.
    std::optional<std::string> extractInto(const std::filesystem::path& folder,
                                           const std::optional<UnpackLimits>& limits);

    // The file-reading source libzip reads through; it remembers where libzip first
    // moved to since it was cleared, which is how an entry's local header is found.
    struct Source {
        int fd = -1;
        std::uint64_t size = 0;
        std::uint64_t position = 0;
        std::uint64_t firstSeek = UINT64_MAX;
        zip_error_t error{};
    };

private:
    struct Entry {
        zip_uint64_t index = 0;
        std::string path;  // where it unpacks, below the folder
        bool folder = false;
    };

    std::optional<std::string> judgeEntry(zip_uint64_t index, std::vector<Entry>& judged);
    std::optional<std::string> localHeaderDisagreement(zip_uint64_t index);
    std::optional<std::string> extractEntry(const Entry& entry, const std::filesystem::path& folder,
                                            const std::optional<UnpackLimits>& limits);

    std::filesystem::path path_;
    Source source_;
    zip_t* archive_ = nullptr;
    std::optional<std::pair<int, std::string>> openFailure_;
    std::vector<Entry> entries_;
};

}  // namespace tessiva::SystemUtil
