/*
 * Turns the stored preferences and the filter list into one settings archive. exportTo() obtains a
 * build folder and hands it to work(), which has the item files written there, compresses the
 * folder and moves the archive to the destination. Cancellation is polled between steps and
 * travels as an exception, like other failures. Errors are held as exception pointers until the
 * undo group is closed and the folder removed, then end up in the result. The undo manager is
 * touched only through safeMainSync.
 */
#include "app/settingsexchange/export/SettingsExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "app/settingsexchange/model/ExchangeSettingsModel.h"
#include "shared/archive/SystemUtil.h"
#include "shared/containers/MainQueue.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace fs = std::filesystem;
namespace {

std::string exportMessage(SettingsExportError::Case c, const std::string& detail) {
    using C = SettingsExportError::Case;
    switch (c) {
        case C::createExportFolder: return "Can't create temp folder for exporting: " + detail;
        case C::invalidFilename:
            return "Filename '" + detail + "' contains prohibited characters and is failed to be encoded";
        case C::compress: return "Can't compress settings folder into archive";
        case C::createFile: return "Can't create file for export";
        case C::fatal: return "Silent accert. It shouldn't have happened because it can't be.";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new case lacks a message.
    return {};
}

// Turns a cancel into an exception, so it leaves through the same cleanup as a real failure.
void throwIfCancelled(const Progress& progress) {
    if (progress.isCancelled()) throw ExchangeSettingsModelError(ExchangeSettingsModelError::Case::canceled);
}

// write() may take fewer bytes than offered. If 4 of 10 bytes are taken, done becomes 4 and the
// next call offers the remaining 6.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // A signal arrived before anything was written, so the same range is offered again.
            if (errno == EINTR) continue;
            throw fs::filesystem_error("write", std::error_code(errno, std::generic_category()));
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// The numeric code is the position in the enum, from createExportFolder = 0 to fatal = 4.
// Reordering the cases changes the codes that callers see.
SettingsExportError::SettingsExportError(Case c, std::string detail)
    : ExchangeError("SettingsExportErrorDomain", static_cast<int64_t>(c), exportMessage(c, detail),
                    c == Case::compress ? "compress" : "unknown"),
      case_(c) {}

SettingsExport::SettingsExport(std::shared_ptr<SettingsExportApiService> apiService,
                               SettingsExportEnvironment environment)
    : apiService_(std::move(apiService)), env_(std::move(environment)) {}

// Destination and parent are taken by value because the coroutine frame must own them across
// suspension. The exporter itself is not copied and must outlive the task.
runtime::Task<SettingsExportResult> SettingsExport::exportTo(fs::path destination, std::shared_ptr<Progress> parent) {
    auto progress = std::make_shared<Progress>(100);
    progress->setLocalizedDescription("Exporting Brakvel Settings");
    progress->setKind("Brakvel settings export to file");
    // Linked as a child so that cancelling the parent also stops this export.
    if (parent) parent->addChild(progress, 1);

    std::exception_ptr failure;
    fs::path buildFolder;
    try {
        buildFolder = env_.createBuildFolder();
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(SettingsExportError(SettingsExportError::Case::createExportFolder, e.what()));
    }
    // Without a build folder there is nothing to clean up. Once there is one, work() removes it on
    // success and on failure.
    if (!failure) {
        try {
            runtime::Task<void> job = work(destination, buildFolder, progress);
            co_await std::move(job);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const auto undo = progress->undoManager();
    // By now work() has closed its undo group, so the group is complete: success discards its
    // actions, failure runs them back.
    safeMainSync([&] {
        if (!failure) {
            undo->removeAllActions();
            LogInfo("Tessiva settings export finished");
            return;
        }
        if (undo->canUndo()) undo->undo();
        try {
            // Rethrown only to sort by type: a SettingsExportError adds no log line here, anything
            // else does, a cancel included.
            std::rethrow_exception(failure);
        } catch (const SettingsExportError&) {
        } catch (...) {
            LogError("Error occurred: " + errorText(failure));
        }
    });
    if (failure) co_return SettingsExportResult(failure);
    co_return SettingsExportResult(destination);
}

runtime::Task<void> SettingsExport::work(fs::path destination, fs::path buildFolder,
                                         std::shared_ptr<Progress> progress) {
    const auto undo = progress->undoManager();
    safeMainSync([&] { undo->beginUndoGrouping(); });
    LogInfo("Brakvel settings export started");
    LogInfo("Brakvel settings export destination: " + destination.string());
    LogInfo("Brakvel settings export build folder: " + buildFolder.string());
    // Held rather than thrown at once, so that closing the undo group and removing the folder
    // happen on both outcomes.
    std::exception_ptr failure;
    std::optional<fs::path> archive;
    try {
        preferences(buildFolder, progress.get());
        throwIfCancelled(*progress);
        runtime::Task<void> filters = blockingFilters(buildFolder, progress);
        co_await std::move(filters);
        throwIfCancelled(*progress);
        archive = SystemUtil::compressFolder(buildFolder, kSettingsArchiveExtension, true);
        if (!archive) throw SettingsExportError(SettingsExportError::Case::compress);
        moveArchiveToDestination(*archive, destination);
    } catch (...) {
        failure = std::current_exception();
    }
    safeMainSync([&] { undo->endUndoGrouping(); });
    std::error_code ec;
    // The move normally has deleted the archive already. The error_code overloads keep a missing
    // file or a failed removal from hiding the stored failure.
    if (archive) fs::remove(*archive, ec);
    fs::remove_all(buildFolder, ec);
    LogInfo("Temp folder removed: " + buildFolder.string());
    if (failure) std::rethrow_exception(failure);
}

void SettingsExport::preferences(const fs::path& folder, const Progress* progress) {
    const auto own = env_.defaults->persistentDomain(env_.appDomain);
    // With no domain of its own the application gets no preferences.json, and the export goes on
    // with the filters.
    if (!own) return;
    auto group = env_.groupSuite->persistentDomain(env_.groupSuite->domainName());
    if (!group) {
        LogWarn("Shared defaults does not exists. Proceeding with app level defs only");
        group = PreferenceDictionary{};
    }
    PreferenceDictionary merged = *own;
    // emplace() leaves an existing key alone, so the application's value wins: quitOption 1 here
    // and 2 in the group gives 1.
    for (const auto& [key, value] : *group) merged.emplace(key, value);
    PreferenceDictionary lowered;
    // LaunchOnStartup becomes launchOnStartup. Two keys that differ only in the case of the first
    // letter fall together, and the one iterated later keeps its value.
    for (const auto& [key, value] : merged) lowered[lowercasedFirstLetter(key)] = value;
    const auto manifest = ExchangeSettingsModelManifest::make(ExchangeSettingsItemType::preferences);
    const auto model = ExchangeSettingsModel::Preferences::fromDict(lowered, progress);
    save(manifest, model.toJson(), folder, true, progress);
    LogInfo("Exporting preferences finished");
}

// Writes one file per filter, named by its id. An empty list creates no folder, so the archive
// then has no blockingFilters entry.
runtime::Task<void> SettingsExport::blockingFilters(fs::path folder, std::shared_ptr<Progress> progress) {
    runtime::Task<std::vector<FilterMetaDTO>> listing = apiService_->filtersForExport();
    const auto filters = co_await std::move(listing);
    if (filters.empty()) co_return;
    const fs::path filtersFolder = folder / "blockingFilters";
    fs::create_directories(filtersFolder);
    const auto manifest = ExchangeSettingsModelManifest::make(ExchangeSettingsItemType::blockingFilters);
    const int64_t userRulesId = apiService_->userRulesId();
    for (const auto& record : filters) {
        // Leaving the loop is enough, since work() checks again straight after and raises the
        // canceled error.
        if (progress->isCancelled()) break;
        const bool custom = record.isCustom.value_or(false);
        // The custom flag is tested first: a custom record counts as custom even if its id equals
        // the user rules id.
        const bool userRules = !custom && record.filterId == userRulesId;
        FilterMetaDTO meta = record;
        meta.tags.reset();
        if (custom) meta.isInstalled.reset();
        // Other filters carry only id, languages and the two states; name, address and the rest
        // fall back to the defaults of a new FilterMetaDTO.
        if (!custom && !userRules) {
            meta = FilterMetaDTO{};
            meta.filterId = record.filterId;
            meta.languages = record.languages;
            meta.isEnabled = record.isEnabled;
            meta.isInstalled = record.isInstalled;
        }
        // Stays empty for filters that are neither custom nor user rules, whose rules are not
        // requested.
        std::optional<std::vector<FilterRuleDTO>> rules;
        if (custom || userRules) {
            runtime::Task<std::vector<FilterRuleDTO>> read = apiService_->rulesForExport(record.filterId);
            rules = co_await std::move(read);
        }
        FilterDTO dto{std::move(meta), std::move(rules)};
        const auto model = ExchangeSettingsModel::BlockingFilter::fromDto(dto);
        // The name comes from record because meta has been moved into the dto.
        save(manifest, model.toJson(), filtersFolder / (std::to_string(record.filterId) + ".json"), false,
             progress.get());
    }
}

void SettingsExport::save(const ExchangeSettingsModelManifest& manifest, const Json& payload, const fs::path& url,
                          bool isFolderUrl, const Progress* progress) {
    const fs::path target = isFolderUrl ? url / (std::string(rawValue(manifest.settingsType)) + ".json") : url;
    LogInfo("Exporting to file: " + target.string());
    // Both texts are built before the file is opened, so a cancel or a serialisation error leaves
    // no partial file.
    const std::string manifestJson = exchangeJsonText(manifest.toJson());
    const std::string payloadJson = exchangeJsonText(payload);
    if (progress && progress->isCancelled())
        throw ExchangeSettingsModelError(ExchangeSettingsModelError::Case::canceled);
    // O_EXCL fails if the name exists, even as a symbolic link, so two filters with one id end in
    // createFile rather than overwriting. Mode 0600 keeps the file to its owner.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const SettingsExportError error(SettingsExportError::Case::createFile);
        error.log(__FILE__, __func__, __LINE__);
        throw error;
    }
    // Closes the descriptor also when writeAll() throws halfway.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The frame is plain text around two finished JSON texts, manifest first; together they form
    // one object only if each part is valid JSON.
    writeAll(fd, "{\n\"manifest\": ");
    writeAll(fd, manifestJson);
    writeAll(fd, ",\n\"payload\": ");
    writeAll(fd, payloadJson);
    writeAll(fd, "\n}");
    LogInfo("Exporting " + target.string() + " finished");
}

void moveArchiveToDestination(const fs::path& archive, const fs::path& destination) {
    // Runs on every exit, so the source disappears after a throw as well as after success.
    struct RemoveArchive {
        const fs::path& path;
        ~RemoveArchive() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } cleanup{archive};
    std::error_code ec;
    // symlink_status() doesn't follow links, so even a dangling link counts as taken. A status
    // that can't be read is not not_found either, and is refused too.
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found)
        throw fs::filesystem_error("destination exists", destination, std::make_error_code(std::errc::file_exists));
    // link() never replaces: the rename that cannot clobber on one file system.
    if (::link(archive.c_str(), destination.c_str()) == 0) return;
    // These errors lead to the copy below. Any other ends the move, including EEXIST when
    // something took the name after the check above.
    if (errno != EXDEV && errno != EPERM && errno != ENOTSUP)
        throw fs::filesystem_error("move", archive, destination, std::error_code(errno, std::generic_category()));
    // Another file system: a private copy beside the destination, linked into place.
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    // mkstemp() creates the file and writes the chosen name over the X's in pattern, so the path
    // can be read from it only afterwards.
    const int staged = ::mkstemp(pattern.data());
    if (staged < 0)
        throw fs::filesystem_error("move", archive, destination, std::error_code(errno, std::generic_category()));
    ::close(staged);
    const fs::path staging = pattern;
    // After the link, staging and destination are two names for one file; removing the staging
    // name leaves the content in place.
    struct RemoveStaging {
        const fs::path& path;
        ~RemoveStaging() {
            std::error_code e;
            fs::remove(path, e);
        }
    } stagingCleanup{staging};
    // Overwriting is needed because mkstemp() has already created the empty file.
    fs::copy_file(archive, staging, fs::copy_options::overwrite_existing);
    if (::link(staging.c_str(), destination.c_str()) != 0)
        throw fs::filesystem_error("move", staging, destination, std::error_code(errno, std::generic_category()));
}

}  // namespace tessiva::app
