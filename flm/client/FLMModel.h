#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "flm/client/ListAddressOrigin.h"
#include "flm/schema/FrameworkInterface.h"
#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm {

// Identifiers whose meaning the framework fixes. 64-bit so that invalidFilterId
// never overflows.
struct FLMConstants {
    int64_t userRulesId = 0;
    int64_t customGroupId = 0;
    int64_t specialGroupId = 0;
    int64_t smallestFilterId = 0;
    int64_t invalidFilterId = -1;  // smallestFilterId - 1: stands for "no filter"

    static FLMConstants from(const FlmConstants& raw);
    bool operator==(const FLMConstants&) const = default;
};

// The groups of the filter catalogue.
enum class ReservedFilterGroupId : int64_t {
    adBlocking = 1,
    privacy = 2,
    social = 3,
    annoyances = 4,
    security = 5,
    other = 6,
    languageSpecific = 7,
};

std::optional<ReservedFilterGroupId> reservedFilterGroupId(int64_t rawValue);

struct FilterTag {
    int64_t id = 0;
    std::string keyword;
    bool operator==(const FilterTag&) const = default;
};

// One filter list as the application sees it.
struct FilterInfo {
    int64_t filterId = 0;
    int64_t groupId = 0;
    int64_t timeUpdated = 0;  // the only field a holder may change
    int64_t lastDownloadTime = 0;
    std::string name;
    std::string summary;
    std::string version;
    int64_t displayNumber = 0;
    std::string url;
    int64_t expires = 0;
    bool isCustom = false;  // never true for the user-rules filter
    std::string homepage;
    std::vector<std::string> languages;
    std::vector<FilterTag> tags;
    bool isTrusted = false;
    bool isEnabled = false;
    bool isInstalled = false;
    // What kept includes of the list from being fetched at its last download, one line each.
    std::string includeProblem;
    bool operator==(const FilterInfo&) const = default;
};

struct ActiveFilterInfo {
    int64_t filterId = 0;
    int64_t groupId = 0;
    std::vector<std::string> rules;
    bool isTrusted = false;
    bool operator==(const ActiveFilterInfo&) const = default;
};

struct FilterGroup {
    using ReservedGroupId = ReservedFilterGroupId;
    int64_t id = 0;
    std::string name;
    int64_t displayNumber = 0;
    std::optional<ReservedGroupId> reservedGroupId() const { return reservedFilterGroupId(id); }
    bool operator==(const FilterGroup&) const = default;
};

// Metadata of a list read from a URL before it is installed.
struct FilterMetadata {
    std::string name;
    std::string summary;
    std::string timeUpdated;
    std::string version;
    std::string homepage;
    std::string license;
    std::string checksum;
    std::string url;
    int64_t rulesCount = 0;
    bool operator==(const FilterMetadata&) const = default;
};

struct FilterRule {
    std::string ruleText;
    bool isEnabled = true;
    bool operator==(const FilterRule&) const = default;
};

struct UpdateFilterError {
    std::string description;
    std::string debugDescription;
    int64_t filterID = 0;
    std::string filterURL;        // "" when the framework gave none
    std::string httpClientError;  // "" when the framework gave none
    bool operator==(const UpdateFilterError&) const = default;
};

struct FiltersUpdateResult {
    std::vector<FilterInfo> updatedList;
    std::vector<UpdateFilterError> filtersErrors;
    // Includes that could not be fetched, of lists updated or not.
    std::vector<UpdateFilterError> includeErrors;
    bool hasUpdatedFilters() const { return !updatedList.empty(); }
    bool operator==(const FiltersUpdateResult&) const = default;
};

// The outcome of an update pass as the update delegate hears it: a result, or the
// error that ended it.
struct FiltersUpdateOutcome {
    std::optional<FiltersUpdateResult> result;
    std::exception_ptr error;
    bool succeeded() const { return result.has_value(); }
    std::string errorDescription() const;
};

// How user rules are chosen for removal: these exact texts, or every text for which
// the predicate holds.
struct UserRulesRemoveOption {
    std::variant<std::vector<std::string>, std::function<bool(const std::string&)>> choice;

    static UserRulesRemoveOption ruleTexts(std::vector<std::string> texts) { return {std::move(texts)}; }
    static UserRulesRemoveOption matching(std::function<bool(const std::string&)> predicate) {
        return {std::move(predicate)};
    }
};

// Rule texts are joined into one text with this separator.
inline constexpr const char* rulesSeparator = "\n";

// Conversions from the framework's records. Both filter records carry the same
// seventeen fields.
FilterInfo filterInfoFrom(const filter_list_manager::StoredFilterMetadata& record, int64_t userRulesId);
FilterInfo filterInfoFrom(const filter_list_manager::FullFilterList& record, int64_t userRulesId);
FilterMetadata filterMetadataFrom(const filter_list_manager::FilterListMetadata& record);
FiltersUpdateResult filtersUpdateResultFrom(const filter_list_manager::UpdateResult& result, int64_t userRulesId);
UpdateFilterError updateFilterErrorFrom(const filter_list_manager::UpdateFilterError& record);

// The text printed for a list of update errors: their messages.
std::string describe(const std::vector<UpdateFilterError>& errors);
std::string describe(const FiltersUpdateOutcome& outcome);

}  // namespace tessiva::flm
