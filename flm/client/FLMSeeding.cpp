// Seeding the working database folder from the database folder shipped in the bundle.
#include <fmt/format.h>

#include "flm/client/FLM.h"
#include "shared/errors/POSIXError.h"

namespace tessiva::flm {

namespace fs = std::filesystem;

// Fills the working database folder from the bundled one and deals with databases that turn out
// damaged. ensureFiltersDbExists seeds when the folder holds no database, or always when forced,
// with the framework closed meanwhile. databaseFault is the common test for a bad database, used
// on backups and on the working folder. setDamagedDatabaseAside reads what it can of the user's
// data and then renames the whole folder away, which leaves room for seeding;
// restoreSalvagedUserData writes that data into the new database once the framework is open.
bool FLM::workingDirectoryHasDatabase() const {
    std::error_code ec;
    for (fs::directory_iterator it(cfg_.dbDirPath, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().find(".db") != std::string::npos) return true;
    }
    return false;  // a folder that cannot be listed counts as empty
}

// The first check avoids closing the framework when there is nothing to do. notifyFatalError comes
// after withFrameworkClosed has returned, not from inside the seeding step.
bool FLM::ensureFiltersDbExists(bool force) {
    if (!force && workingDirectoryHasDatabase()) return true;
    const SwapOutcome outcome = withFrameworkClosed([&] { return seedWorkingDirectory(force); });
    if (outcome.fatal) notifyFatalError();
    return outcome.ok;
}

// Called with the gate held exclusively. The shipped folder is copied next to the
// working folder first and swapped in only once complete, so a failed copy or move
// leaves the working folder as it was.
bool FLM::seedWorkingDirectory(bool force) {
    constexpr std::string_view function = "ensureFiltersDbExists(force:)";
    // Asked again because another caller may have seeded the folder between the first check and
    // the closing of the framework. Without it, that fresh database would be replaced.
    if (!force && workingDirectoryHasDatabase()) return true;
    std::error_code ec;
    const fs::path working(cfg_.dbDirPath);
    const fs::path shipped(cfg_.defaultDbDirPath);
    // Checked before anything is created, so a missing bundled folder leaves the disk as it was.
    if (!fs::exists(shipped, ec)) {
        log(LogLevel::error, function, [&] {
            return fallbackDatabaseName() + ": There is neither a working database directory at " + cfg_.dbDirPath +
                   " nor a default database directory at " + cfg_.defaultDbDirPath;
        });
        return false;
    }
    // Returns false itself, so that each failing step can log and leave in one statement.
    const auto failedCopy = [&](const std::error_code& error) {
        logFailure(
            function,
            [&] { return "Failed to copy default filters DB " + cfg_.defaultDbDirPath + " to " + cfg_.dbDirPath; },
            std::make_exception_ptr(POSIXError(error.value())));
        return false;
    };
    // The path is normalised so that its parent is the real one: for /a/x/../b the parent becomes
    // /a and not /a/x/.., which would call for a folder x.
    fs::create_directories(working.lexically_normal().parent_path(), ec);
    const fs::path staging = uniqueSibling(working, "seed");
    env_.files.copyTree(shipped, staging, ec);
    if (ec) {
        // The clean-up has its own error code. Passing ec would overwrite the reason for the
        // failed copy before it is logged.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return failedCopy(ec);
    }
    if (const std::error_code swap = replaceDirectory(working, staging, env_.files)) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return failedCopy(swap);
    }
    if (!fs::exists(working, ec)) {
        log(LogLevel::error, function, [&] { return "Failed to copy default database to " + cfg_.dbDirPath; });
    }
    return true;
}

// Makes two tests in turn: damage found by env_.databaseDamage, then a database without catalogue
// filters. For the second, x.db is compared with the x.db in the bundled folder; if that one has
// none either, the lack is no fault. Nullopt means neither test found anything.
std::optional<std::string> FLM::databaseFault(const fs::path& database) {
    auto damage = env_.databaseDamage(database);
    // Only when the bundled database has catalogue filters can seeding again mend it.
    if (!damage && !holdsCatalogueFilters(database) &&
        holdsCatalogueFilters(fs::path(cfg_.defaultDbDirPath) / database.filename())) {
        damage = "it holds none of the catalogue's filters";
    }
    return damage;
}

// One bad database spoils the whole backup, and the first fault found is the one returned. Files
// with another extension, such as x.db-wal, are passed over, while a folder named x.db is a fault.
std::optional<std::string> FLM::backupFault(const fs::path& backup) {
    std::error_code ec;
    bool holdsDatabase = false;
    for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".db") continue;
        if (!it->is_regular_file()) return it->path().filename().string() + " is not a file";
        if (auto damage = databaseFault(it->path())) return it->path().filename().string() + ": " + *damage;
        holdsDatabase = true;
    }
    // Must come before the test below. A listing that broke off may not have reached a database,
    // and the message would then say there is none when the folder could not be read.
    if (ec) return "it cannot be read: " + ec.message();
    if (!holdsDatabase) return std::string("it holds no filter database");
    return std::nullopt;
}

// A returned value, even an empty one, means the working folder has been moved away and needs
// seeding. Nullopt means it is still in place, either because no fault was found or because the
// rename failed.
std::optional<SalvagedUserData> FLM::setDamagedDatabaseAside() {
    constexpr std::string_view function = "setDamagedDatabaseAside()";
    const fs::path working(cfg_.dbDirPath);
    std::error_code ec;
    for (fs::directory_iterator it(working, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path database = it->path();
        if (database.extension() != ".db" || !it->is_regular_file()) continue;
        const auto damage = databaseFault(database);
        if (!damage) continue;
        // Has to happen before the rename, since the path of the database leads through the
        // working folder.
        SalvagedUserData salvaged = salvageUserData(database);
        // The whole folder is moved, not just the damaged file, so the files beside the database
        // stay with it. /a/b becomes /a/b.damaged- followed by the stamp.
        const fs::path aside = working.string() + ".damaged-" + utcStamp();
        std::error_code moved;
        env_.files.rename(working, aside, moved);
        if (moved) {
            log(LogLevel::error, function, [&] {
                return "The filter database " + database.string() + " is damaged (" + *damage +
                       ") and cannot be set aside to " + aside.string() + ": " + moved.message();
            });
            return std::nullopt;
        }
        log(LogLevel::error, function, [&] {
            return "The filter database " + database.string() + " is damaged (" + *damage + "); its folder is kept as " +
                   aside.string() + ", the bundled database takes its place and the default filters are enabled again" +
                   (salvaged.empty() ? "; no user rules or custom filters could be read from it"
                                     : "; the user rules and custom filters that could be read are carried over");
        });
        // The loop must not go on from here: the folder it was listing no longer exists under that
        // name.
        return salvaged;
    }
    return std::nullopt;
}

// Uses facade_ directly, without call(), so the framework must already be open. A failure is
// logged and not passed on: the service goes on with the new database, and what was written before
// the failure stays.
void FLM::restoreSalvagedUserData(const SalvagedUserData& data) {
    constexpr std::string_view function = "restoreSalvagedUserData()";
    try {
        // Absent user rules are skipped and the new database keeps its own. An empty list that was
        // read is still written.
        if (data.userRules) {
            filter_list_manager::FilterListRules record;
            record.set_filter_id(static_cast<int32_t>(constants().userRulesId));
            record.mutable_rules()->Add(data.userRules->begin(), data.userRules->end());
            record.mutable_disabled_rules()->Add(data.disabledUserRules.begin(), data.disabledUserRules.end());
            facade_->saveCustomFilterRules(record);
        }
        for (const auto& filter : data.customFilters) {
            // An empty title or description is passed as not given, so the framework can tell it
            // from a text that was supplied.
            const auto given = [](const std::string& text) {
                return text.empty() ? std::nullopt : std::optional<std::string>(text);
            };
            facade_->installCustomFilterFromString(filter.downloadUrl, filter.lastDownloadTime, filter.isEnabled,
                                                   filter.isTrusted, filter.body, given(filter.title),
                                                   given(filter.description), filter.own);
        }
        log(LogLevel::info, function, [&] {
            return fmt::format("Carried over {} user rule(s) and {} custom filter(s) from the damaged database",
                               data.userRules ? data.userRules->size() : 0, data.customFilters.size());
        });
    } catch (...) {
        logFailure(function, [] { return std::string("Cannot carry the user's data over from the damaged database"); },
                   std::current_exception());
    }
}

}  // namespace tessiva::flm
