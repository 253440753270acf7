/*
 * Turns the framework's records into the application's plain value types and renders update
 * results as text. An update result is converted from the inside out: its lists and errors go
 * through the single-record conversions, and the finished outcome can then be described. The
 * functions share no state; the user-rules id is passed in by the caller wherever a filter is
 * converted.
 */
#include "flm/client/FLMModel.h"

#include <fmt/format.h>

#include "flm/client/UrlPath.h"
#include "shared/errors/Error.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;

FLMConstants FLMConstants::from(const FlmConstants& raw) {
    FLMConstants c;
    c.userRulesId = raw.user_rules_id;
    c.customGroupId = raw.custom_group_id;
    c.specialGroupId = raw.special_group_id;
    c.smallestFilterId = raw.smallest_filter_id;
    // Subtracts from the 64-bit copy, not the raw field: a smallest id of -10 gives -11, below
    // every real id.
    c.invalidFilterId = c.smallestFilterId - 1;
    return c;
}

std::optional<ReservedFilterGroupId> reservedFilterGroupId(int64_t rawValue) {
    // Casting an unlisted number would yield an enum value with no name, so the range is checked
    // first: 7 gives languageSpecific, 8 gives nullopt. Widen it when adding a group.
    if (rawValue < 1 || rawValue > 7) return std::nullopt;
    return static_cast<ReservedFilterGroupId>(rawValue);
}

namespace {

// The two record types are unrelated classes with equally named getters, so a template serves
// both.
template <class Record>
FilterInfo convert(const Record& r, int64_t userRulesId) {
    FilterInfo info;
    info.filterId = r.id();
    info.groupId = r.group_id();
    info.timeUpdated = r.time_updated();
    info.lastDownloadTime = r.last_download_time();
    // An untitled list is named after its download URL, or left nameless if that yields nothing.
    info.name = r.title().empty() ? lastPathComponentOfUrl(r.download_url()).value_or("") : r.title();
    info.summary = r.description();
    info.version = r.version();
    info.displayNumber = r.display_number();
    info.url = r.download_url();
    info.expires = r.expires();
    // The user-rules filter is excluded even when its record is flagged custom: with userRulesId
    // 5, record 5 gives false.
    info.isCustom = r.is_custom() && info.filterId != userRulesId;
    info.homepage = r.homepage();
    info.languages.assign(r.languages().begin(), r.languages().end());
    info.tags.reserve(static_cast<size_t>(r.tags_size()));
    for (const auto& tag : r.tags()) info.tags.push_back(FilterTag{tag.id(), tag.keyword()});
    info.isTrusted = r.is_trusted();
    info.isEnabled = r.is_enabled();
    info.isInstalled = r.is_installed();
    info.includeProblem = r.include_problem();
    return info;
}

}  // namespace

FilterInfo filterInfoFrom(const pb::StoredFilterMetadata& record, int64_t userRulesId) {
    return convert(record, userRulesId);
}

FilterInfo filterInfoFrom(const pb::FullFilterList& record, int64_t userRulesId) {
    return convert(record, userRulesId);
}

FilterMetadata filterMetadataFrom(const pb::FilterListMetadata& r) {
    FilterMetadata m;
    m.name = r.title().empty() ? lastPathComponentOfText(r.url()) : r.title();
    m.summary = r.description();
    m.timeUpdated = r.time_updated();
    // Only metadata gets this substitute; convert leaves an empty version empty.
    m.version = r.version().empty() ? "0.0.0.0" : r.version();
    m.homepage = r.homepage();
    m.license = r.license();
    m.checksum = r.checksum();
    m.url = r.url();
    m.rulesCount = r.rules_count();
    return m;
}

UpdateFilterError updateFilterErrorFrom(const pb::UpdateFilterError& r) {
    return UpdateFilterError{r.message(), r.message(), r.filter_id(), r.filter_url(), r.http_client_error()};
}

FiltersUpdateResult filtersUpdateResultFrom(const pb::UpdateResult& result, int64_t userRulesId) {
    FiltersUpdateResult out;
    out.updatedList.reserve(static_cast<size_t>(result.updated_list_size()));
    for (const auto& list : result.updated_list()) out.updatedList.push_back(filterInfoFrom(list, userRulesId));
    out.filtersErrors.reserve(static_cast<size_t>(result.filters_errors_size()));
    for (const auto& error : result.filters_errors()) out.filtersErrors.push_back(updateFilterErrorFrom(error));
    // Kept apart from filtersErrors, so a failed include does not count as a failed list.
    for (const auto& error : result.include_errors()) out.includeErrors.push_back(updateFilterErrorFrom(error));
    return out;
}

// Messages "a" and "b" give "[a, b]"; no errors give "[]".
std::string describe(const std::vector<UpdateFilterError>& errors) {
    std::string out = "[";
    for (size_t i = 0; i < errors.size(); ++i) {
        if (i) out += ", ";
        out += errors[i].description;
    }
    return out + "]";
}

// A null error gives an empty text and never reaches describeError.
std::string FiltersUpdateOutcome::errorDescription() const { return error ? describeError(error) : std::string(); }

std::string describe(const FiltersUpdateOutcome& outcome) {
    // The result decides: when one is present, error is ignored.
    if (!outcome.result) return "failure(" + outcome.errorDescription() + ")";
    std::string updated;
    for (const auto& f : outcome.result->updatedList) {
        if (!updated.empty()) updated += ", ";
        updated += std::to_string(f.filterId);
    }
    // Updated filters 2 and 14 without errors print as "success(updated: [2, 14], errors: [])".
    return fmt::format("success(updated: [{}], errors: {})", updated, describe(outcome.result->filtersErrors));
}

}  // namespace tessiva::flm
