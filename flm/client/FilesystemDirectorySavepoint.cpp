/*
 * Keeps a stack of full copies of one folder beside it, so that a change to the folder can be kept
 * or undone as a whole. The tag in a copy's name tells its state: copying is done under one tag, a
 * rename to the final tag makes the copy count, and commit renames it again before deleting it.
 * begin pushes, commit and rollback take the newest entry, and restoreLeftovers works from the
 * names on disk, which outlive the in-memory stack. Public methods that use the stack hold lk_ for
 * their whole run; the private helpers they call take no lock.
 */
#include "flm/client/FilesystemDirectorySavepoint.h"

#include <algorithm>
#include <cctype>

#include "shared/logger/Logger.h"

namespace tessiva::flm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "FLM/FilesystemDirectorySavepoint";

// The lambda moves the text out through a reference, so the logger has to run it at most once and
// before this function returns.
void log(LogLevel level, std::string_view function, std::string text) {
    Logger::shared().log(level, [&] { return std::move(text); }, kFile, function);
}

constexpr std::string_view kWholeTag = "savepoint";
constexpr std::string_view kCopyingTag = "savepoint-copying";
constexpr std::string_view kDroppedTag = "savepoint-dropped";
// Names no later start looks at again: kept for a person to inspect.
constexpr std::string_view kNotWholeTag = "savepoint-not-whole";
constexpr std::string_view kReplacedTag = "replaced-by-savepoint";

// Checks the shape only, groups of 8-4-4-4-12 with dashes between them; hex digits of either case
// pass and no version bits are looked at.
bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // std::isxdigit is undefined for a negative char, which a byte of a non-ASCII name can be,
        // hence the cast.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// The tag of a sibling named "<folder>.<tag>-<UUID>", or nothing.
std::optional<std::string_view> siblingTag(std::string_view name, std::string_view folderName) {
    // The 38 are the dot, the dash and the 36 characters of the UUID; testing the length first
    // keeps the indexing and substr calls after it within the name.
    if (name.size() < folderName.size() + 38 || name.substr(0, folderName.size()) != folderName ||
        name[folderName.size()] != '.' || !isUuid(name.substr(name.size() - 36)) || name[name.size() - 37] != '-')
        return std::nullopt;
    // For folder "data", a name "data.savepoint-<UUID>" has 51 characters, so this takes 51 - 37 -
    // 4 - 1 = 9 of them from position 5: "savepoint". The view points into the caller's name,
    // which must outlive it.
    return name.substr(folderName.size() + 1, name.size() - 37 - folderName.size() - 1);
}

// The UUID at the end of a sibling's name.
std::string savepointUuid(const fs::path& sibling) {
    // Needs a name that siblingTag has accepted: with fewer than 36 characters the subtraction
    // would wrap and substr would throw.
    const std::string text = sibling.filename().string();
    return text.substr(text.size() - 36);
}

}  // namespace

FilesystemDirectorySavepoint::FilesystemDirectorySavepoint(fs::path folder, std::optional<std::string> label,
                                                           FileOperations ops)
    : folder_(std::move(folder)), label_(std::move(label)), ops_(std::move(ops)) {}

std::string FilesystemDirectorySavepoint::message(const char* leadIn) const {
    return std::string(leadIn) + "\"" + (label_ ? *label_ : folder_.string()) + "\" content changing";
}

size_t FilesystemDirectorySavepoint::depth() const {
    std::lock_guard lock(lk_);
    return savePoints_.size();
}

bool FilesystemDirectorySavepoint::begin() {
    std::lock_guard lock(lk_);
    log(LogLevel::debug, "begin()", Logger::traceMessage(49));
    const fs::path backup = uniqueSibling(folder_, std::string(kWholeTag));
    const fs::path copying = uniqueSibling(folder_, std::string(kCopyingTag));
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
        // A path that exists but is no directory sets no error by itself, so one is supplied to
        // reach the failure branch.
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        // Each step runs only if the one before it succeeded, so the final name appears only after
        // the contents were synced, and a failure at any step ends in the one cleanup below.
        ops_.copyTree(folder_, copying, ec);
        if (!ec) ops_.syncTree(copying, ec);
        if (!ec) ops_.rename(copying, backup, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove_all(copying, ignored);  // a half-made copy is no backup
        log(LogLevel::error, "begin()", message("Can't begin "));
        log(LogLevel::error, "begin()", ec.message() + " (" + folder_.string() + ")");
        return false;
    }
    // The new name is an entry in the parent folder, which needs its own sync to survive a power
    // loss. A failure here only warns: the copy is complete and goes on the stack all the same.
    std::error_code synced;
    ops_.syncFolder(backup.parent_path(), synced);
    if (synced) log(LogLevel::warning, "begin()", "Can't sync " + backup.parent_path().string() + ": " + synced.message());
    savePoints_.push_back(backup);
    log(LogLevel::info, "begin()", message("Begun "));
    return true;
}

bool FilesystemDirectorySavepoint::commit() {
    std::lock_guard lock(lk_);
    log(LogLevel::debug, "commit()", Logger::traceMessage(91));
    if (savePoints_.empty()) {
        log(LogLevel::error, "commit()", "Call `commit` before `begin`");
        return false;
    }
    const fs::path backup = savePoints_.back();
    // Renamed first: a backup half deleted must never look like one to restore.
    const fs::path dropped = uniqueSibling(folder_, std::string(kDroppedTag));
    std::error_code ec;
    ops_.rename(backup, dropped, ec);
    if (ec) {
        log(LogLevel::error, "commit()", message("Can't commit "));
        log(LogLevel::error, "commit()", ec.message() + " (" + backup.string() + ")");
        // False leaves the entry on the stack, so depth() is unchanged. True with `disarm` set
        // means that the databases are gone but something else stayed, which still counts as a
        // commit.
        std::error_code disarm;
        if (!disarmInPlace(backup, disarm)) {
            log(LogLevel::error, "commit()",
                "The backup " + backup.string() + " can be neither renamed nor emptied of its database (" +
                    disarm.message() + "): the next start would restore it, so the commit is not made");
            return false;
        }
        savePoints_.pop_back();
        if (disarm) log(LogLevel::warning, "commit()", "Backup without its database left at " + backup.string());
        return true;
    }
    // The rename has decided the commit, so the entry leaves the stack before the deletion, whose
    // failure no longer changes the result.
    savePoints_.pop_back();
    ops_.removeTree(dropped, ec);
    if (ec) {
        // Under its dropped name it is never restored; the next start removes it.
        log(LogLevel::warning, "commit()", "Can't remove " + dropped.string() + ": " + ec.message());
    }
    log(LogLevel::info, "commit()", message("Commit "));
    return true;
}

bool FilesystemDirectorySavepoint::disarmInPlace(const fs::path& backup, std::error_code& ec) {
    if (!fs::exists(fs::symlink_status(backup, ec)) && !ec) return true;  // nothing left to restore
    // Paths are gathered before any is deleted, since it is unspecified whether a directory
    // iterator sees changes made during its walk. Only direct entries count, and the extension
    // must be exactly ".db": "a.db-wal" has the extension ".db-wal" and goes with the rest.
    std::vector<fs::path> databases;
    for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".db") databases.push_back(it->path());
    }
    if (ec) return false;
    for (const auto& database : databases) {
        ops_.removeTree(database, ec);
        if (ec) return false;
    }
    // The result is true even if this fails; `ec` then tells the caller that something remained.
    ops_.removeTree(backup, ec);
    return true;
}

bool FilesystemDirectorySavepoint::rollback() {
    std::lock_guard lock(lk_);
    log(LogLevel::debug, "rollback()", Logger::traceMessage(70));
    if (savePoints_.empty()) {
        log(LogLevel::error, "rollback()", "Call `rollback` before `begin`");
        return false;
    }
    const fs::path backup = savePoints_.back();
    // Popped whatever the swap gives, so after a failure a second rollback goes to the next older
    // backup instead of retrying this one.
    savePoints_.pop_back();
    if (const std::error_code ec = replaceDirectory(folder_, backup, ops_)) {
        log(LogLevel::error, "rollback()", message("Can't rollback "));
        log(LogLevel::error, "rollback()", ec.message() + " (backup kept at " + backup.string() + ")");
        return false;
    }
    log(LogLevel::info, "rollback()", message("Rollback "));
    return true;
}

LeftoverSavepoints FilesystemDirectorySavepoint::restoreLeftovers(const BackupWholeness& wholeness) {
    std::lock_guard lock(lk_);
    LeftoverSavepoints found;
    // With a trailing slash, as in "/srv/data/", the filename is empty, and the parent path
    // "/srv/data" gives the name that the siblings start with.
    const fs::path base = folder_.lexically_normal().filename().empty() ? folder_.lexically_normal().parent_path()
                                                                         : folder_.lexically_normal();
    const std::string folderName = base.filename().string();
    std::vector<std::pair<fs::file_time_type, fs::path>> whole;
    std::error_code ec;
    for (fs::directory_iterator it(base.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto tag = siblingTag(name, folderName);
        if (!tag || (*tag != kWholeTag && *tag != kCopyingTag && *tag != kDroppedTag)) continue;
        if (std::find(savePoints_.begin(), savePoints_.end(), it->path()) != savePoints_.end()) continue;
        std::error_code timeError;
        // Everything else with one of the three tags is listed for removal, including a plain file
        // under the final name.
        if (*tag == kWholeTag && it->is_directory(timeError)) {
            whole.emplace_back(fs::last_write_time(it->path(), timeError), it->path());
        } else {
            found.removed.push_back(it->path());
        }
    }
    // The oldest backup holds the folder as it was before the outermost transaction.
    std::sort(whole.begin(), whole.end());
    // Say A, B and C are backups, oldest first, and A is damaged: A is set aside, B is chosen, and
    // C is listed for removal without a wholeness check. If none is whole, the folder stays as it
    // is.
    std::optional<fs::path> chosen;
    for (const auto& [time, backup] : whole) {
        if (chosen) {
            found.removed.push_back(backup);
            continue;
        }
        const auto damage = wholeness(backup);
        if (!damage) {
            chosen = backup;
            continue;
        }
        // The UUID is carried over, so the new name can still be matched to the old one.
        LeftoverSavepoints::SetAside aside{backup, base.parent_path() / (folderName + "." + std::string(kNotWholeTag) +
                                                                         "-" + savepointUuid(backup)), *damage};
        std::error_code moved;
        ops_.rename(backup, aside.keptAt, moved);
        if (moved) aside.keptAt.clear();  // under its name it is checked, and refused, again next time
        found.setAside.push_back(std::move(aside));
    }
    if (chosen) {
        const fs::path keep = uniqueSibling(folder_, std::string(kReplacedTag));
        // The swap comes before any deletion, so on failure the paths already gathered in
        // `removed` are still on disk.
        if (const std::error_code swap = replaceDirectory(folder_, *chosen, ops_, keep)) {
            found.failure = swap.message() + " (backup kept at " + chosen->string() + ")";
            return found;  // nothing else is removed while the folder may need one of them
        }
        found.restored = *chosen;
        if (fs::exists(keep, ec)) found.replaced = keep;
    }
    // Reached also when no backup was chosen, so half-made and dropped copies are cleared then
    // too.
    for (const auto& leftover : found.removed) {
        std::error_code removal;
        ops_.removeTree(leftover, removal);
        if (removal) log(LogLevel::warning, "restoreLeftovers()", "Can't remove " + leftover.string() + ": " + removal.message());
    }
    return found;
}

}  // namespace tessiva::flm
