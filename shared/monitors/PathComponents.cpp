/*
 * Splits, joins and normalises paths purely as text, so the paths needn't exist on disk.
 */
#include "shared/monitors/PathComponents.h"

#include <filesystem>

#include "shared/strings/PathString.h"

namespace tessiva::monitor_paths {

// An empty first piece stands for the leading "/", later empty ones are dropped. With `<=` the
// loop also runs once for an empty path, which gives "/".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        if (first && piece.empty()) {
            out.push_back("/");
        } else if (!piece.empty()) {
            out.push_back(std::move(piece));
        }
        first = false;
        start = end + 1;
    }
    if (out.empty()) out.push_back("/");
    return out;
}

// A lone "/" gives empty text, not "/"; findRoot() skips it and identityAt() finds nothing there.
std::string join(const std::vector<std::string>& components) {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out += '/';
        if (!(i == 0 && components[i] == "/")) out += components[i];
    }
    return out;
}

bool liesUnder(const std::string& path, const std::string& base) { return path::hasPathPrefix(path, base); }

// With home /h, "~/a/../b/" gives /h/b, while "~x/b" keeps its tilde. Links aren't resolved, so
// ".." just removes the name before it.
std::string standardized(const std::string& path, const std::string& home) {
    std::string expanded = path;
    if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/'))
        expanded = home + expanded.substr(1);
    std::string normal = std::filesystem::path(expanded).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

}  // namespace tessiva::monitor_paths
