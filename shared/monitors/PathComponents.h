#pragma once

#include <string>
#include <vector>

namespace tessiva::monitor_paths {

// "/a//b/" gives "/", "a", "b"; "a/b" gives "a", "b"; "/" and "" give "/".
std::vector<std::string> components(const std::string& path);
// The reverse: a leading "/" component becomes the empty text before joining with "/".
std::string join(const std::vector<std::string>& components);
// True when `path` is `base` or lies inside it ("/a/bc" does not lie under "/a/b").
bool liesUnder(const std::string& path, const std::string& base);
// Tilde expanded, "." and ".." resolved, without a trailing "/".
std::string standardized(const std::string& path, const std::string& home);

}  // namespace tessiva::monitor_paths
