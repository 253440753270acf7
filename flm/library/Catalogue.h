#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessiva::flm::library {

struct CatalogueGroup {
    int32_t id = 0;
    std::string name;
    int32_t displayNumber = 0;
};

struct CatalogueTag {
    int32_t id = 0;
    std::string keyword;
};

struct CatalogueFilter {
    int32_t id = 0;
    int32_t groupId = 0;
    std::string name;
    std::string description;
    std::string version;
    int64_t timeUpdated = 0;
    int32_t displayNumber = 0;
    std::string downloadUrl;
    std::string subscriptionUrl;
    std::string homepage;
    std::string license;
    int32_t expires = 0;
    std::vector<std::string> languages;
    std::vector<int32_t> tags;
    bool trusted = false;
    std::vector<int32_t> formerIds;  // ids under which earlier catalogues listed it
};

struct Catalogue {
    std::vector<CatalogueGroup> groups;
    std::vector<CatalogueTag> tags;
    std::vector<CatalogueFilter> filters;
};

// Localised names: kind ("group" or "filter") -> id -> language -> (name, description).
struct LocalisedText {
    std::string name;
    std::string description;
};
using Localisations = std::map<std::string, std::map<int32_t, std::map<std::string, LocalisedText>>>;

// Catalogue filter ids lie in [1, kMaxCatalogueFilterId]; custom filters above.
inline constexpr int32_t kMaxCatalogueFilterId = 999'999;

// "de-AT" and "de_at" are one locale: lower case, "_" as separator.
std::string normaliseLocale(std::string locale);

// Both throw FlmError(filter_parser_error) naming the first fault; a document is
// taken whole or not at all.
Catalogue parseCatalogue(const std::string& json);
Localisations parseLocalisations(const std::string& json);

}  // namespace tessiva::flm::library
