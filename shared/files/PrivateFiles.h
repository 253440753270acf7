#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessiva::files {

using Bytes = std::vector<std::uint8_t>;

// Creates `dir` and its missing parents with mode 0700. An existing folder keeps its
// content but must be ours and is narrowed to 0700. Fails on a non-folder in the way.
std::error_code ensurePrivateDirectory(const std::filesystem::path& dir);

// Writes `bytes` to `path` through a temporary file in the same folder (created with
// `mode`), fsync and rename, so a reader sees the old or the new content, never a
// part. With `noReplace`, an existing `path` is kept and EEXIST is reported.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    unsigned mode = 0600, bool noReplace = false);
std::error_code writeFileAtomically(const std::filesystem::path& path, const Bytes& bytes,
                                    unsigned mode = 0600, bool noReplace = false);

// A file written piece by piece and then put in place at once, like
// writeFileAtomically: until `commit` succeeds the target is untouched, and a writer
// destroyed without a commit leaves nothing behind.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file beside `path`.
    std::error_code open(const std::filesystem::path& path, unsigned mode = 0600);
    std::error_code append(std::string_view bytes);
    // Flushes and renames the temporary file over the target (with `noReplace`, an
    // existing target is kept and EEXIST is reported).
    std::error_code commit(bool noReplace = false);
    void discard();

private:
    std::filesystem::path path_;
    std::filesystem::path temp_;
    int fd_ = -1;
};

// The whole content of a regular file; ENOENT when missing. Links are not followed and
// anything but a regular file (a FIFO included) is refused without blocking.
std::error_code readWholeFile(const std::filesystem::path& path, Bytes& out,
                              std::size_t limit = 64u * 1024u * 1024u);

// The per-user data root as the environment names it ($TESSIVA_HOME, else
// $XDG_DATA_HOME/tessiva, else ~/.local/share/tessiva); nothing is created or checked.
std::filesystem::path dataRootFromEnvironment();

}  // namespace tessiva::files
