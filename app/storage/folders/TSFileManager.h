#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessiva::app {

// Resolves the application-group container and performs the file operations the
// storages need. Safe to call from any thread.
class TSFileManager {
public:
    virtual ~TSFileManager() = default;
    virtual const std::filesystem::path& groupFolder() const = 0;
    virtual std::filesystem::path cacheFolder() const = 0;
    // Replaces the file as a whole (temporary file, flush, rename).
    virtual std::error_code write(std::string_view data, const std::filesystem::path& url) = 0;
    virtual bool fileExists(const std::filesystem::path& url) = 0;
    // Removes a file or a folder with its content; a missing item gives ENOENT.
    virtual std::error_code removeItem(const std::filesystem::path& url) = 0;
};

class TSFileManagerImpl final : public TSFileManager {
public:
    // The group container of the per-user data root. Without one the process cannot
    // share anything with the other programs: it stops.
    TSFileManagerImpl();
    explicit TSFileManagerImpl(std::filesystem::path groupFolder);

    const std::filesystem::path& groupFolder() const override { return groupFolder_; }
    std::filesystem::path cacheFolder() const override { return groupFolder_ / "Library/Caches/"; }
    std::error_code write(std::string_view data, const std::filesystem::path& url) override;
    bool fileExists(const std::filesystem::path& url) override;
    std::error_code removeItem(const std::filesystem::path& url) override;

private:
    std::filesystem::path groupFolder_;
};

}  // namespace tessiva::app
