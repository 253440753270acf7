// Seeding the working database folder from the database folder shipped in the bundle.
#include <fmt/format.h>

#include "flm/client/FLM.h"
#include "shared/errors/POSIXError.h"

namespace tessiva::flm {

namespace fs = std::filesystem;

bool FLM::workingDirectoryHasDatabase() const {
    std::error_code ec;
    for (fs::directory_iterator it(cfg_.dbDirPath, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().find(".db") != std::string::npos) return true;
    }
    return false;  // a folder that cannot be listed counts as empty
}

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
    if (!force && workingDirectoryHasDatabase()) return true;
    std::error_code ec;
    const fs::path working(cfg_.dbDirPath);
    const fs::path shipped(cfg_.defaultDbDirPath);
    if (!fs::exists(shipped, ec)) {
        log(LogLevel::error, function, [&] {
            return fallbackDatabaseName() + ": There is neither a working database directory at " + cfg_.dbDirPath +
                   " nor a default database directory at " + cfg_.defaultDbDirPath;
        });
        return false;
    }
    const auto failedCopy = [&](const std::error_code& error) {
        logFailure(
            function,
            [&] { return "Failed to copy default filters DB " + cfg_.defaultDbDirPath + " to " + cfg_.dbDirPath; },
            std::make_exception_ptr(POSIXError(error.value())));
        return false;
    };
    fs::create_directories(working.lexically_normal().parent_path(), ec);
    const fs::path staging = uniqueSibling(working, "seed");
    env_.files.copyTree(shipped, staging, ec);
    if (ec) {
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

}  // namespace tessiva::flm
