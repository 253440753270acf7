#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/folders/FileStorageOrigin.h"
#include "app/storage/folders/TSFileManager.h"

namespace tessiva::app {

using FileExtension = std::optional<std::string>;

// Files addressed by a path relative to a folder of the group container.
class FileStorageProtocol {
public:
    virtual ~FileStorageProtocol() = default;
    virtual std::filesystem::path originDir() const = 0;
    // Atomic: a reader sees the old file or the new one. Creates no folders.
    virtual bool saveFile(std::string_view data, const std::string& relativePath, const FileExtension& ext) = 0;
    // A file that does not exist counts as removed.
    virtual bool removeFile(const std::string& relativePath, const FileExtension& ext) = 0;
    virtual bool fileExists(const std::string& relativePath, const FileExtension& ext) = 0;
    // The relative path is appended as path components ("/" separates them); it never
    // replaces the folder, even when it starts with "/".
    virtual std::filesystem::path fileURL(const std::string& relativePath, const FileExtension& ext) const = 0;
};

class GroupFolderFileService : public FileStorageProtocol {};

// Files anywhere in the container, by path relative to its root.
class GroupFolderFileServiceImpl final : public GroupFolderFileService {
public:
    explicit GroupFolderFileServiceImpl(std::shared_ptr<TSFileManager> fileManager);

    const std::shared_ptr<TSFileManager>& fileManager() const { return fileManager_; }

    std::filesystem::path originDir() const override;
    bool saveFile(std::string_view data, const std::string& relativePath, const FileExtension& ext) override;
    bool removeFile(const std::string& relativePath, const FileExtension& ext) override;
    bool fileExists(const std::string& relativePath, const FileExtension& ext) override;
    std::filesystem::path fileURL(const std::string& relativePath, const FileExtension& ext) const override;

private:
    std::shared_ptr<TSFileManager> fileManager_;
};

// One folder of the container (its origin); every file of the storage lies inside it.
// Creating the storage creates the folder.
class GenericFileStorage : public FileStorageProtocol {
public:
    GenericFileStorage(std::shared_ptr<GroupFolderFileServiceImpl> fileStorage, const FileStorageOrigin& origin);

    const std::string& origin() const { return origin_; }

    std::filesystem::path originDir() const override { return originDir_; }
    bool saveFile(std::string_view data, const std::string& relativePath, const FileExtension& ext) override;
    bool removeFile(const std::string& relativePath, const FileExtension& ext) override;
    bool fileExists(const std::string& relativePath, const FileExtension& ext) override;
    std::filesystem::path fileURL(const std::string& relativePath, const FileExtension& ext) const override;

protected:
    void createOriginDir();

private:
    std::string inOrigin(const std::string& relativePath) const { return origin_ + "/" + relativePath; }

    std::shared_ptr<GroupFolderFileServiceImpl> fileStorage_;
    std::string origin_;
    std::filesystem::path originDir_;
};

// The filter-list manager's database folder.
class FiltersDbStorageImpl final : public GenericFileStorage {
public:
    explicit FiltersDbStorageImpl(std::shared_ptr<GroupFolderFileServiceImpl> fs)
        : GenericFileStorage(std::move(fs), FileStorageOrigin::filters()) {}
};

// The content-blocker rule files and the advanced-blocking engine's folder.
class FiltersStorageImpl final : public GenericFileStorage {
public:
    explicit FiltersStorageImpl(std::shared_ptr<GroupFolderFileServiceImpl> fs)
        : GenericFileStorage(std::move(fs), FileStorageOrigin::convertedFilters()) {}
};

// The crash-report integration's working folder.
class CrashReportStorageImpl final : public GenericFileStorage {
public:
    explicit CrashReportStorageImpl(std::shared_ptr<GroupFolderFileServiceImpl> fs)
        : GenericFileStorage(std::move(fs), FileStorageOrigin::crashReports()) {}
};

// The folder of the product's shared log file.
class LogStorage final : public GenericFileStorage {
public:
    explicit LogStorage(std::shared_ptr<GroupFolderFileServiceImpl> fs)
        : GenericFileStorage(std::move(fs), FileStorageOrigin::logs()) {}
};

}  // namespace tessiva::app
