#pragma once

#include <string>

namespace tessiva::app {

// A folder of the application-group container, named by what it holds.
class FileStorageOrigin {
public:
    enum class Kind { filters, convertedFilters, crashReports, logs, statistics, custom };

    static FileStorageOrigin filters() { return FileStorageOrigin(Kind::filters); }
    static FileStorageOrigin convertedFilters() { return FileStorageOrigin(Kind::convertedFilters); }
    static FileStorageOrigin crashReports() { return FileStorageOrigin(Kind::crashReports); }
    static FileStorageOrigin logs() { return FileStorageOrigin(Kind::logs); }
    static FileStorageOrigin statistics() { return FileStorageOrigin(Kind::statistics); }
    // Any other folder, by its path relative to the container root, used unchanged.
    static FileStorageOrigin custom(std::string relativePath);

    Kind kind() const { return kind_; }
    // The folder's path relative to the container root.
    const std::string& path() const;

private:
    explicit FileStorageOrigin(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string custom_;
};

}  // namespace tessiva::app
