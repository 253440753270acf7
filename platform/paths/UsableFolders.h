#pragma once

#include <optional>
#include <string>

namespace tessiva::platform {

// Makes sure the per-user folders a program cannot work without can be used: the data
// root, the group container and the runtime folder. Nothing when they can; otherwise
// what is wrong with the first that cannot, for the program to report before it ends.
std::optional<std::string> unusableDataFolders();

}  // namespace tessiva::platform
