/*
 * Gives each kind of folder its path relative to the container root. Fixed kinds return
 * process-wide strings, while a custom one returns the string held in the object, so that
 * reference is valid only as long as the object lives.
 */
#include "app/storage/folders/FileStorageOrigin.h"

#include "app/storage/support/ProductIdentifiers.h"

namespace tessiva::app {

namespace {

// Each joined path is built once per process and reused.
const std::string& appSupport(int slot) {
    // The order must match the slot numbers used in path(); the index is not checked.
    static const std::string paths[] = {
        std::string(kAppSupportPrefix) + "/Filters",
        std::string(kAppSupportPrefix) + "/ConvertedFilters",
        std::string(kAppSupportPrefix) + "/TmpStorage/CrashReports",
        std::string(kAppSupportPrefix) + "/Statistics",
    };
    return paths[slot];
}

}  // namespace

FileStorageOrigin FileStorageOrigin::custom(std::string relativePath) {
    FileStorageOrigin origin(Kind::custom);
    origin.custom_ = std::move(relativePath);
    return origin;
}

const std::string& FileStorageOrigin::path() const {
    static const std::string logsPath = "Library/Logs/com.brakvel.safari.Brakvel";
    switch (kind_) {
        case Kind::filters: return appSupport(0);
        case Kind::convertedFilters: return appSupport(1);
        case Kind::crashReports: return appSupport(2);
        case Kind::statistics: return appSupport(3);
        case Kind::logs: return logsPath;
        // Leaves the switch to return the object's own string.
        case Kind::custom: break;
    }
    return custom_;
}

}  // namespace tessiva::app
