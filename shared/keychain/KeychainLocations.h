#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessiva {

// Where the two item stores of this process live: the private store in the program's
// own container, the access-group stores in the application-group container. They are
// separate folders, so an item written without an access group is never found with
// one, and the reverse.
struct KeychainLocations {
    std::filesystem::path privateStore;
    std::filesystem::path groupContainer;
    // The service used when a caller passes none: the program's bundle identifier.
    std::optional<std::string> defaultService;

    // <data root>/<program>/keychain and <data root>/group, where the data root is
    // $TESSIVA_HOME, else $XDG_DATA_HOME/tessiva, else ~/.local/share/tessiva.
    static KeychainLocations fromEnvironment(const std::string& programName);

    // The store folder for an access group (none: the private store). Nothing for an
    // access group that is not one plain name.
    std::optional<std::filesystem::path> storeFolder(const std::optional<std::string>& accessGroup) const;
};

// The process's locations; the program sets them at start-up, tests point them at
// their own folders. Until then they come from the environment and the executable's name.
KeychainLocations keychainLocations();
void setKeychainLocations(KeychainLocations locations);

}  // namespace tessiva
