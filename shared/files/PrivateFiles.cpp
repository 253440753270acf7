/*
 * Stores and reads files meant for their owner alone: it makes private folders, replaces files
 * atomically, clears up after interrupted writers and picks the data root. A write goes through
 * AtomicFileWriter in the order open, append, commit. The bytes collect in a hidden temporary
 * beside the target, which gets the target's name only once they are synced. Failures come back as
 * error codes, and a writer that ends without a commit removes its temporary.
 */
#include "shared/files/PrivateFiles.h"
#include "shared/files/LeftoverTemporaries.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace tessiva::files {
namespace {

// Call this straight after the failing call, before another one can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(12, 'x');
    // The - 1 leaves out the terminating null, so 36 characters can be drawn. A name clash is not
    // checked here; O_EXCL in open catches it.
    for (auto& c : out) c = kAlphabet[engine() % (sizeof(kAlphabet) - 1)];
    return out;
}

// Closes its descriptor on every way out of a scope. It must not be copied, or the same number
// would be closed twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Climbs to the nearest existing ancestor, then makes the missing folders on the way back down.
// That ancestor has to pass the same checks and gets the same mode: for /a/b/c with only /a
// present, /a must belong to this user and becomes 0700.
std::error_code ensurePrivateDirectory(const std::filesystem::path& dir) {
    if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder is refused as not a directory.
    if (::lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
        // Another user's folder could have its files replaced under us.
        if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
        if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return lastError();
        return {};
    }
    if (errno != ENOENT) return lastError();
    // The root is its own parent, which ends the recursion.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto ec = ensurePrivateDirectory(dir.parent_path())) return ec;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& path, const Bytes& bytes, unsigned mode,
                                    bool noReplace) {
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode,
                               noReplace);
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// Resets both fields, so a repeated call does nothing; open, commit and the destructor all rely on
// that.
void AtomicFileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

namespace {

// "a.json" gives ".a.json.tmp-". The writer and the clean-up both build names from this, so a
// change here leaves older temporaries unrecognised.
std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

}  // namespace

std::vector<std::filesystem::path> removeLeftoverTemporaries(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> removed;
    const std::string prefix = temporaryPrefix(path);
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Looks at the entry itself, so a symbolic link with a matching name is left alone.
        if (it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
    }
    return removed;
}

std::error_code AtomicFileWriter::open(const std::filesystem::path& path, unsigned mode) {
    // Reopening a writer drops whatever it had not committed.
    discard();
    std::string name = temporaryPrefix(path);
    name += randomSuffix();
    // In the target's own folder, because rename and link work only within one file system.
    auto temp = path.parent_path() / name;
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ < 0) return lastError();
    path_ = path;
    // Set only after the file was created, so discard cannot unlink a file that this writer did
    // not make.
    temp_ = std::move(temp);
    // The mode given to open is cut by the umask: 0666 under 022 becomes 0644. This sets it
    // exactly.
    if (::fchmod(fd_, mode) != 0) {
        const auto error = lastError();
        discard();
        return error;
    }
    return {};
}

std::error_code AtomicFileWriter::append(std::string_view bytes) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    std::size_t written = 0;
    // write may accept only part: if 4 of 10 bytes go out, the next round continues at offset 4.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code AtomicFileWriter::commit(bool noReplace) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    auto fail = [&](std::error_code ec) {
        discard();
        return ec;
    };
    // Synced before the name changes, so that a crash cannot leave the target's name on unwritten
    // data.
    if (::fsync(fd_) != 0) return fail(lastError());
    // A close can report a delayed write error; the new file must not replace the old then.
    const int closed = ::close(fd_);
    // Cleared before the result is checked, or discard would close a number that may already be in
    // use again.
    fd_ = -1;
    if (closed != 0) return fail(lastError());
    if (noReplace) {
        // link() never replaces: it is the atomic "create only when missing".
        const int rc = ::link(temp_.c_str(), path_.c_str());
        const int err = errno;
        // Removes only the temporary name; after a successful link the target still holds the
        // file. The error was saved first because these calls can change errno.
        discard();
        if (rc != 0) return {err, std::generic_category()};
    } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        return fail(lastError());
    }
    // After a rename the temporary name no longer exists, so discard must not try to unlink it.
    temp_.clear();
    Fd folder;
    folder.fd = ::open(path_.parent_path().empty() ? "." : path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the new name itself durable. The result is ignored because the file is already in
    // place.
    if (folder.fd >= 0) ::fsync(folder.fd);
    return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                    bool noReplace) {
    // On an early return the destructor discards the temporary, and the old target stays as it
    // was.
    AtomicFileWriter writer;
    if (auto error = writer.open(path, mode)) return error;
    if (auto error = writer.append(bytes)) return error;
    return writer.commit(noReplace);
}

std::error_code readWholeFile(const std::filesystem::path& path, Bytes& out, std::size_t limit) {
    out.clear();
    Fd file;
    // Non-blocking open: a FIFO planted at the path must not hang the reader.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file.fd < 0) return lastError();
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return lastError();
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    if (static_cast<std::size_t>(st.st_size) > limit) return std::make_error_code(std::errc::file_too_large);
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (n == 0) break;
        // Checked again because the file can grow after fstat. On such a late failure `out` keeps
        // the bytes read so far, so use it only when no error is returned.
        if (out.size() + static_cast<std::size_t>(n) > limit) return std::make_error_code(std::errc::file_too_large);
        out.insert(out.end(), buffer, buffer + n);
    }
    return {};
}

// The first variable that is set and not empty wins. TESSIVA_HOME is taken as it is, the others
// get a subfolder: XDG_DATA_HOME=/d gives /d/tessiva, and HOME=/h gives /h/.local/share/tessiva.
std::filesystem::path dataRootFromEnvironment() {
    if (const char* home = std::getenv("TESSIVA_HOME"); home && *home) return home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "tessiva";
    std::string homeDir;
    if (const char* home = std::getenv("HOME"); home && *home) {
        homeDir = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        homeDir = pw->pw_dir;
    }
    return std::filesystem::path(homeDir.empty() ? "/" : homeDir) / ".local/share/tessiva";
}

}  // namespace tessiva::files
