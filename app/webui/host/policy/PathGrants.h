#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::webui {

// The canonical form of an absolute path: ".", ".." and redundant slashes removed and
// every link resolved; a part that does not exist yet resolves through its existing
// parent. Nothing for a relative, empty or non-UTF-8 path.
std::optional<std::string> canonicalPath(const std::string& path);

// Paths the user picked in a file chooser, canonical, newest first, at most 32.
class PathGrantStore {
public:
    static constexpr std::size_t kCapacity = 32;
    static PathGrantStore& shared();

    void grant(const std::string& path);
    bool contains(const std::string& canonical) const;
    std::vector<std::string> granted() const;

private:
    mutable std::mutex lock_;
    std::deque<std::string> granted_;
};

enum class PathAccess { read, write };

// Whether a path a page sent may be used. A path to be written must have been granted
// (picked by the user); a path to be read may also lie in one of `roots`. Both sides
// are compared canonically, so a link under a root cannot lead out of it.
bool isPathConfined(const std::string& path, const PathGrantStore& grants, const std::vector<std::string>& roots,
                    PathAccess access);

// The home folder, then the application group's shared folder when there is one.
std::vector<std::string> allowedPathRoots(const std::optional<std::string>& appGroupIdentifier);

// A plain path comes back unchanged, a file URL of this machine gives its path; a file
// URL naming another host, or one that names no path, and any other URL give nothing.
std::optional<std::string> localPath(const std::string& pathOrFileURL);
// The file URL of an absolute path, its bytes percent-encoded where a URL needs it (a
// space, '#', '%'); nothing for a relative path.
std::optional<std::string> fileURL(const std::string& absolutePath);

}  // namespace tessiva::webui
