/*
 * Gives each operation of the framework's C interface the number by which callers select it.
 */
#pragma once

#include <cstdint>

namespace tessiva::flm {

// Method identifiers of flm_call_protobuf; each names its request and response.
enum class MethodId : int32_t {
    // The values are written out because callers also pass them as plain numbers, such as 22 to
    // install a list from a string. Renumbering would silently send such a call to another method.
    installCustomFilterList = 0,
    enableFilterLists = 1,
    installFilterLists = 2,
    deleteCustomFilterLists = 3,
    getFullFilterListById = 4,
    getStoredFiltersMetadata = 5,
    getStoredFilterMetadataById = 6,
    saveCustomFilterRules = 7,
    saveDisabledRules = 8,
    updateFilters = 9,
    forceUpdateFiltersByIds = 10,
    updateFiltersByIds = 11,
    fetchFilterListMetadata = 12,
    fetchFilterListMetadataWithBody = 13,
    liftUpDatabase = 14,
    getAllTags = 15,
    getAllGroups = 16,
    changeLocale = 17,
    pullMetadata = 18,
    updateCustomFilterMetadata = 19,
    getDatabasePath = 20,
    getDatabaseVersion = 21,
    installCustomFilterFromString = 22,
    getActiveRules = 23,
    getActiveRulesRaw = 24,
    getFilterRulesAsStrings = 25,
    saveRulesToFileBlob = 26,
    getDisabledRules = 27,
    setProxyMode = 28,
    getRulesCount = 29,
};

// One more than the last identifier, 29, as the numbers run from 0 without gaps. It has to grow
// with each added method.
inline constexpr int32_t kMethodCount = 30;

}  // namespace tessiva::flm
