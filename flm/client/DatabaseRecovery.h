#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "flm/client/ListAddressOrigin.h"

namespace tessiva::flm {

// Why the filter database at `path` cannot be used as it is (empty, not SQLite, failing
// its integrity check, or without the filter tables), or nothing when it is sound.
std::optional<std::string> databaseDamage(const std::filesystem::path& path);

// Whether the sound database at `path` lists any of the catalogue's filters (not only the
// user rules and custom filters). One that lists none was emptied: with no default
// filter to enable and no row for the user rules, every update would empty the blockers.
bool holdsCatalogueFilters(const std::filesystem::path& path);

// What of the user's own data a damaged database still gives up.
struct SalvagedUserData {
    struct CustomFilter {
        std::string downloadUrl;
        std::string title;
        std::string description;
        std::string body;
        bool isTrusted = false;
        bool isEnabled = false;
        int64_t lastDownloadTime = 0;
        CarriedOwnAddresses own;  // what the user chose for it on this computer or its network
    };
    std::optional<std::vector<std::string>> userRules;  // nothing when unreadable
    std::vector<std::string> disabledUserRules;
    std::vector<CustomFilter> customFilters;

    bool empty() const { return !userRules && customFilters.empty(); }
};

// Reads the user rules and the custom filters that can still be read; never throws.
SalvagedUserData salvageUserData(const std::filesystem::path& path);

// "20261214T101500Z": the time stamp of a folder set aside.
std::string utcStamp();

}  // namespace tessiva::flm
