/*
 * Turns two JSON documents, the catalogue of filter lists and its localisations, into plain
 * structs, checking them on the way. Both parsers start in parseDocument and then read members
 * through small typed helpers, which end in fault() when a value has the wrong type or range; the
 * exception discards the half-built result, so the caller gets a complete one or none.
 * parseCatalogue reads groups and tags before filters, because a filter refers to both by id and
 * is checked against the ids gathered so far. Former ids are compared last, once the full set of
 * filter ids is known.
 */
#include "flm/library/Catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>

#include "flm/library/Error.h"
#include "flm/library/Url.h"

namespace tessiva::flm::library {

namespace {

using nlohmann::json;

[[noreturn]] void fault(const std::string& what) { throw errors::parser("Catalogue: " + what); }

const json& member(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) fault(where + " lacks \"" + key + "\"");
    return *it;
}

// Reads a whole number within [lo, hi], both ends included; 3.0 is refused because the JSON
// library stores it as floating point. The callers pass a hi of zero or more, which the cast to
// uint64_t below relies on.
int64_t integer(const json& value, const std::string& where, int64_t lo, int64_t hi) {
    if (!value.is_number_integer()) fault(where + " is not an integer");
    const int64_t v = value.get<int64_t>();
    // Numbers above the int64_t range are stored unsigned and would wrap in v:
    // 18446744073709551615 reads as -1, which the plain test would accept for a displayNumber,
    // whose lower bound is negative. Comparing the unsigned value with hi catches that.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(hi)) fault(where + " is out of range");
    if (v < lo || v > hi) fault(where + " is out of range");
    return v;
}

// An absent optional member gives an empty string, while one that is present with another type,
// null included, is a fault. With required set the member has to exist, but an empty string still
// passes.
std::string text(const json& object, const char* key, const std::string& where, bool required = false) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) fault(where + " lacks \"" + key + "\"");
        return {};
    }
    if (!it->is_string()) fault(where + "." + key + " is not a string");
    return it->get<std::string>();
}

// Absence yields 0 without a range check, so 0 must be an acceptable value for the field whatever
// lo and hi say.
int64_t optionalInteger(const json& object, const char* key, const std::string& where, int64_t lo, int64_t hi) {
    auto it = object.find(key);
    return it == object.end() ? 0 : integer(*it, where + "." + key, lo, hi);
}

const json& array(const json& object, const char* key, const std::string& where) {
    // Static so that the returned reference outlives the call; otherwise the reference points into
    // object, which has to stay alive while the caller iterates.
    static const json empty = json::array();
    auto it = object.find(key);
    if (it == object.end()) return empty;
    if (!it->is_array()) fault(where + "." + key + " is not an array");
    return *it;
}

json parseDocument(const std::string& text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        fault(std::string("not a JSON document (") + e.what() + ")");
    }
    if (!doc.is_object()) fault("the document is not an object");
    return doc;
}

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

}  // namespace

std::string normaliseLocale(std::string locale) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed. "pt-BR" becomes "pt_br".
    std::transform(locale.begin(), locale.end(), locale.begin(), [](unsigned char c) {
        return c == '-' ? '_' : static_cast<char>(std::tolower(c));
    });
    return locale;
}

Catalogue parseCatalogue(const std::string& jsonText) {
    const json doc = parseDocument(jsonText);
    Catalogue catalogue;
    std::set<int32_t> groupIds;
    for (const json& g : array(doc, "groups", "catalogue")) {
        if (!g.is_object()) fault("a group is not an object");
        CatalogueGroup group;
        // Starting at 1 keeps catalogue groups apart from kCustomGroupId (0) and kSpecialGroupId
        // (-1).
        group.id = static_cast<int32_t>(integer(member(g, "groupId", "group"), "groupId", 1, kInt32Max));
        const std::string where = "group " + std::to_string(group.id);
        group.name = text(g, "groupName", where, true);
        group.displayNumber = static_cast<int32_t>(optionalInteger(g, "displayNumber", where, kInt32Min, kInt32Max));
        if (!groupIds.insert(group.id).second) fault("group " + std::to_string(group.id) + " is listed twice");
        catalogue.groups.push_back(std::move(group));
    }
    std::set<int32_t> tagIds;
    for (const json& t : array(doc, "tags", "catalogue")) {
        if (!t.is_object()) fault("a tag is not an object");
        CatalogueTag tag;
        tag.id = static_cast<int32_t>(integer(member(t, "tagId", "tag"), "tagId", 0, kInt32Max));
        tag.keyword = text(t, "keyword", "tag " + std::to_string(tag.id), true);
        if (!tagIds.insert(tag.id).second) fault("tag " + std::to_string(tag.id) + " is listed twice");
        catalogue.tags.push_back(std::move(tag));
    }
    std::set<int32_t> filterIds;
    for (const json& f : array(doc, "filters", "catalogue")) {
        if (!f.is_object()) fault("a filter is not an object");
        CatalogueFilter filter;
        // The upper bound of 999,999 leaves the ids from kFirstCustomFilterId (1,000,000) on to
        // custom filters.
        filter.id = static_cast<int32_t>(integer(member(f, "filterId", "filter"), "filterId", 1, kMaxCatalogueFilterId));
        const std::string where = "filter " + std::to_string(filter.id);
        filter.groupId = static_cast<int32_t>(integer(member(f, "groupId", where), where + ".groupId", 1, kInt32Max));
        if (!groupIds.count(filter.groupId)) fault(where + " names the unknown group " + std::to_string(filter.groupId));
        filter.name = text(f, "name", where, true);
        filter.description = text(f, "description", where);
        filter.version = text(f, "version", where);
        filter.timeUpdated = optionalInteger(f, "timeUpdated", where, 0, std::numeric_limits<int64_t>::max());
        filter.displayNumber = static_cast<int32_t>(optionalInteger(f, "displayNumber", where, kInt32Min, kInt32Max));
        filter.downloadUrl = text(f, "downloadUrl", where, true);
        if (!isHttpUrl(filter.downloadUrl) && !isFileUrl(filter.downloadUrl))
            fault(where + " has a download URL that is neither http(s) nor file: " + filter.downloadUrl);
        filter.subscriptionUrl = text(f, "subscriptionUrl", where);
        if (filter.subscriptionUrl.empty()) filter.subscriptionUrl = filter.downloadUrl;
        filter.homepage = text(f, "homepage", where);
        filter.license = text(f, "license", where);
        filter.expires = static_cast<int32_t>(optionalInteger(f, "expires", where, 0, kInt32Max));
        for (const json& l : array(f, "languages", where)) {
            if (!l.is_string()) fault(where + " has a language that is not a string");
            filter.languages.push_back(l.get<std::string>());
        }
        for (const json& t : array(f, "tags", where)) {
            const auto id = static_cast<int32_t>(integer(t, where + ".tags", 0, kInt32Max));
            if (!tagIds.count(id)) fault(where + " names the unknown tag " + std::to_string(id));
            filter.tags.push_back(id);
        }
        for (const json& p : array(f, "formerIds", where))
            filter.formerIds.push_back(static_cast<int32_t>(integer(p, where + ".formerIds", 1, kMaxCatalogueFilterId)));
        if (auto it = f.find("trusted"); it != f.end()) {
            if (!it->is_boolean()) fault(where + ".trusted is not a boolean");
            filter.trusted = it->get<bool>();
        }
        if (!filterIds.insert(filter.id).second) fault(where + " is listed twice");
        catalogue.filters.push_back(std::move(filter));
    }
    // Needs the finished id set, as a former id may belong to a filter further down: filter 12
    // with former id 7 passes the loop above even if 7 is listed later, and is refused here. A
    // filter naming its own id is refused too.
    for (const auto& f : catalogue.filters)
        for (int32_t former : f.formerIds)
            if (filterIds.count(former))
                fault("filter " + std::to_string(f.id) + " names the listed filter " + std::to_string(former) +
                      " as a former id");
    return catalogue;
}

Localisations parseLocalisations(const std::string& jsonText) {
    const json doc = parseDocument(jsonText);
    Localisations out;
    // The document's plural section names become the singular keys of Localisations; a missing
    // section is skipped, leaving its key out of the result.
    for (const char* kind : {"groups", "filters"}) {
        auto section = doc.find(kind);
        if (section == doc.end()) continue;
        if (!section->is_object()) fault(std::string("localisations.") + kind + " is not an object");
        const std::string key = std::string(kind) == "groups" ? "group" : "filter";
        for (auto& [idText, languages] : section->items()) {
            int32_t id = 0;
            // from_chars has to consume the entire key: "12a" stops at the a and "99999999999"
            // overflows int32_t, and both are faults.
            auto [p, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
            if (ec != std::errc() || p != idText.data() + idText.size())
                fault("localisation key \"" + idText + "\" is not an id");
            if (!languages.is_object()) fault("localisation of " + key + " " + idText + " is not an object");
            for (auto& [language, entry] : languages.items()) {
                if (!entry.is_object()) fault("localisation of " + key + " " + idText + " is not an object");
                const std::string where = "localisation of " + key + " " + idText + " in " + language;
                out[key][id][language] = LocalisedText{text(entry, "name", where), text(entry, "description", where)};
            }
        }
    }
    return out;
}

}  // namespace tessiva::flm::library
