#pragma once

#include <string>
#include <vector>

namespace tessiva {

// The user's folders a file-system monitor may climb to but not above.
struct HomeLayout {
    std::string realHome;     // the real user's home in the password database
    std::string processHome;  // $HOME of this process (differs in a sandbox)
    std::string groupContainers;
    // The user's standard folders under the process home: documents, desktop, cache,
    // application data, downloads, videos, music, pictures, the hidden user "library".
    std::vector<std::string> userDirectories;

    static HomeLayout current();
};

// The top-most folder a monitor of `path` may watch: the standard user folder that
// holds it (also when seen from a sandboxed home), the group containers, the home
// itself, or the first component of the path outside the home.
std::string watchBoundary(const std::string& path, const HomeLayout& layout);

}  // namespace tessiva
