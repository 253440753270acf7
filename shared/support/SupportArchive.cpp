/*
 * Builds a zip of logs and extra items in a temporary folder and copies it to the destination.
 * createArchive wraps the work in a closure and hands it to a dispatcher or the worker pool; run
 * then exports the logs, saves the items, compresses and copies. Errors reach the caller through
 * the completion, not as exceptions. The progress object is shared between the caller and the
 * worker, and the log exporter is process-wide state behind a mutex.
 */
#include "shared/support/SupportArchive.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/runtime/Runtime.h"
#include "shared/archive/SystemUtil.h"
#include "shared/errors/Error.h"
#include "shared/files/FileUtils.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"
#include "shared/logger/export/LogManager.h"

namespace tessiva {

namespace fs = std::filesystem;

namespace {

// The text ends up in what(), for example "SupportLogArchivingError.cancelled".
const char* kindText(SupportLogArchivingError::Kind kind) {
    using K = SupportLogArchivingError::Kind;
    switch (kind) {
        case K::other: return "other";
        case K::createTempFolderFailed: return "createTempFolderFailed";
        case K::compressLogFolder: return "compressLogFolder";
        case K::cancelled: return "cancelled";
        case K::invalidItemType: return "invalidItemType";
        case K::emptyItemName: return "emptyItemName";
        case K::invalidItemPath: return "invalidItemPath";
    }
    return "other";
}

std::mutex gExporterMutex;
// Guarded by gExporterMutex. While it is empty, the process's log manager supplies the logs.
SupportUtils::LogExporter gExporter;

// Unwinds a cancelled run after the completion has already been told. It carries no data and is
// swallowed in createArchive.
struct Cancelled {};

// A relative path that stays inside the archive folder: no root, no "..".
bool staysInside(const std::string& relative) {
    const fs::path path(relative);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    // Parts are compared without resolving them, so even "a/../b", which would end up inside, is
    // refused.
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

std::string describe(const std::exception_ptr& error) { return describeError(error); }

// Puts one item below the archive folder, creating parent folders as needed. The path is checked
// before anything touches the disk, and every failure leaves as an exception that run passes to
// the completion.
void saveItem(const SupportItemValue& value, const std::string& relativePath, const fs::path& archiveFolder) {
    if (relativePath.empty()) {
        LogError("Relative path is empty");
        throw SupportLogArchivingError(SupportLogArchivingError::Kind::emptyItemName);
    }
    if (!staysInside(relativePath)) {
        LogError(fmt::format("Relative path leaves the archive folder: {}", relativePath));
        throw SupportLogArchivingError(SupportLogArchivingError::Kind::invalidItemPath);
    }
    const fs::path target = archiveFolder / relativePath;
    fs::create_directories(target.parent_path());
    try {
        if (const auto* url = std::get_if<fs::path>(&value)) {
            // The recursive option lets an item be a whole folder. Nothing is overwritten: if a
            // file already stands at the target, perhaps one the exporter wrote, the copy throws.
            fs::copy(*url, target, fs::copy_options::recursive);
            LogInfo(fmt::format("File for archive output copied to: {}", target.string()));
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            // The write reports failure by error code; it is turned into an exception so that all
            // kinds of item fail the same way.
            if (auto ec = files::writeFileAtomically(target, files::Bytes(text->begin(), text->end()), 0600))
                throw fs::filesystem_error("cannot write", target, ec);
            LogInfo(fmt::format("File for archive output written to: {}", target.string()));
        } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
            if (auto ec = files::writeFileAtomically(target, *bytes, 0600))
                throw fs::filesystem_error("cannot write", target, ec);
            LogInfo(fmt::format("File for archive output written to: {}", target.string()));
        } else {
            LogError(fmt::format("Unexpected value for save: {}", std::get<UnsupportedItemValue>(value).description));
            throw SupportLogArchivingError(SupportLogArchivingError::Kind::invalidItemType);
        }
    } catch (...) {
        // Logged here because the target is known only at this level. The rethrow keeps the
        // exception's type, and run logs the failure once more for the archive as a whole.
        LogError(fmt::format("Can't write/copy file to \"{}\": {}", target.string(), describe(std::current_exception())));
        throw;
    }
}

// The process's log manager writes every record of the window into the folder.
void exportWithLogManager(const fs::path& folder, const SupportLogWindow& window) {
    LogSavingOpts opts;
    opts.startDate = window.startDate;
    opts.endDate = window.endDate;
    opts.maxSize = window.maxSize;
    LogManager::shared()->saveLogs(LogSubsystemSelector::whole(), folder.string(), opts);
}

void revealInFileManager(const fs::path& destination) {
    const fs::path opener = "/usr/bin/xdg-open";
    if (!fs::exists(opener)) {
        LogWarn(fmt::format("No file manager to show {}", destination.string()));
        return;
    }
    // Opens the folder that holds the archive, not the archive itself.
    SystemUtil::cliUtil(opener.string(), {destination.parent_path().string()}, std::nullopt, false);
}

// Does the whole job on the calling thread. Each way out goes through finish once: success, an
// error, or a cancellation, which also throws Cancelled to leave the function.
void run(const fs::path& destination, const std::map<std::string, SupportItemValue>& items, SupportLogsPurpose purpose,
         std::optional<std::chrono::system_clock::time_point> startDate, bool showInFinder, ArchiveProgress& progress,
         const SupportUtils::Completion& completion) {
    fs::path tempFolder, archiveFolder;
    // The folder holds copies of the user's logs and rules: it is gone before the caller
    // hears of the end, however the run ends.
    const auto finish = [&](std::exception_ptr error) {
        // The error-code overload keeps a failed cleanup from throwing, so the completion still
        // runs.
        std::error_code ignored;
        if (!tempFolder.empty()) fs::remove_all(tempFolder, ignored);
        completion(error);
    };
    // Reports the cancellation first and throws second. Code that catches Cancelled must therefore
    // not call finish again.
    auto checkCancelled = [&] {
        if (!progress.isCancelled()) return;
        LogInfo("Log archiving cancelled");
        finish(std::make_exception_ptr(SupportLogArchivingError(SupportLogArchivingError::Kind::cancelled)));
        throw Cancelled{};
    };
    // Checked before the temporary folder exists, so a run cancelled early leaves nothing to
    // remove.
    checkCancelled();
    // Only the last extension is cut: "a.b.zip" gives the folder "a.b".
    const std::string name = destination.stem().string().empty() ? destination.filename().string()
                                                                  : destination.stem().string();
    try {
        tempFolder = FileManagerExt::createBuildFolder();
        archiveFolder = tempFolder / name;
        fs::create_directories(archiveFolder);
    } catch (const std::exception& error) {
        LogError(fmt::format("Failed to create temporary archive folder. {}", error.what()));
        // The caller learns only the kind; the underlying message is in the log line above.
        finish(std::make_exception_ptr(SupportLogArchivingError(SupportLogArchivingError::Kind::createTempFolderFailed)));
        return;
    }
    try {
        SupportLogWindow window;
        // The end lies a minute ahead of now, so records written while the run is starting still
        // fall inside the window.
        window.endDate = std::chrono::system_clock::now() + std::chrono::seconds(60);
        // The span is 48 hours for a support report and 24 for a log export, counted back from the
        // end date. A start date given by the caller replaces that default.
        const auto span = purpose == SupportLogsPurpose::supportReport ? std::chrono::seconds(172800)
                                                                       : std::chrono::seconds(86400);
        window.startDate = startDate.value_or(window.endDate - span);
        // Only a support report limits the size; a log export leaves maxSize empty.
        if (purpose == SupportLogsPurpose::supportReport) window.maxSize = 31457280;
        SupportUtils::LogExporter exporter;
        {
            // The exporter is copied under the lock and called after it is released, so a long
            // export does not block setLogExporter.
            std::lock_guard lock(gExporterMutex);
            exporter = gExporter;
        }
        if (exporter) {
            exporter(archiveFolder, window);
        } else {
            exportWithLogManager(archiveFolder, window);
        }
        checkCancelled();
        // The map yields its items in path order. A failing item ends the run, and the ones after
        // it are not tried.
        for (const auto& [relativePath, value] : items) {
            saveItem(value, relativePath, archiveFolder);
            // Reading and then storing is enough because only this thread changes the count during
            // a run.
            progress.setCompletedUnitCount(progress.completedUnitCount() + 1);
            // After the last item's check a cancel request has no more effect: compressing and
            // copying go ahead and the run can still succeed.
            checkCancelled();
        }
        const auto archive = SystemUtil::compressFolder(archiveFolder, "zip", false);
        if (!archive) throw SupportLogArchivingError(SupportLogArchivingError::Kind::compressLogFolder);
        if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
        // The log records and rule files are the user's: the copy takes the archive's
        // owner-only mode from the moment it exists.
        fs::permissions(*archive, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        // With no copy option set, an existing destination makes this throw, and the old file
        // keeps its content.
        fs::copy_file(*archive, destination, fs::copy_options::none);
        fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        if (showInFinder) revealInFileManager(destination);
        LogInfo(fmt::format("Log archive was written to: {}", destination.string()));
    } catch (const Cancelled&) {
        // The completion has already run. Without this handler the one below would catch Cancelled
        // too and call finish a second time.
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        LogError(fmt::format("Error occurs when archiving logs: {}", describe(error)));
        finish(error);
        return;
    }
    // The total is two more than the number of items. With three items the count stands at 3 after
    // the loop and jumps to 5 here.
    progress.setCompletedUnitCount(progress.totalUnitCount());
    finish(nullptr);
}

}  // namespace

SupportLogArchivingError::SupportLogArchivingError(Kind kind)
    : std::runtime_error(std::string("SupportLogArchivingError.") + kindText(kind)), kind_(kind) {}

std::optional<SupportLogsPurpose> supportLogsPurposeFromRaw(int raw) {
    if (raw == 0) return SupportLogsPurpose::supportReport;
    if (raw == 1) return SupportLogsPurpose::logExport;
    return std::nullopt;
}

namespace SupportUtils {

// An empty function brings back the log manager. A run that has already taken its copy keeps using
// the old exporter.
void setLogExporter(LogExporter exporter) {
    std::lock_guard lock(gExporterMutex);
    gExporter = std::move(exporter);
}

std::shared_ptr<ArchiveProgress> createArchive(const fs::path& destination,
                                               std::map<std::string, SupportItemValue> includeItems,
                                               SupportLogsPurpose purpose,
                                               std::optional<std::chrono::system_clock::time_point> startDate,
                                               bool showInFinder, Completion completion, Dispatcher dispatcher) {
    LogInfo("Generating logs archive started");
    // Shared ownership lets the caller drop the returned pointer while the worker is still
    // counting.
    auto progress = std::make_shared<ArchiveProgress>(static_cast<std::int64_t>(includeItems.size()) + 2);
    // Captures by value, since the caller's arguments may be gone by the time a worker runs this.
    auto work = [=, items = std::move(includeItems)] {
        try {
            run(destination, items, purpose, startDate, showInFinder, *progress, completion);
        } catch (const Cancelled&) {
        }
    };
    if (dispatcher) {
        dispatcher(std::move(work));
    } else {
        asio::post(runtime::poolExecutor(), std::move(work));
    }
    return progress;
}

}  // namespace SupportUtils

}  // namespace tessiva
