#pragma once

#include <filesystem>
#include <string>

namespace tessiva::testing {

// A fresh 0700 folder under the system's temporary folder, removed with its content
// when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tessiva-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace tessiva::testing
