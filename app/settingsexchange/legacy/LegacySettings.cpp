/*
 * Decodes a settings document into typed Settings and splits text into lines. decodeSettings walks
 * down the sections and passes the helpers the dotted path of the place they read, so an error can
 * name the field. Sections may be missing, but the protocol version and the fields of a custom
 * filter may not, and one such gap rejects the whole document.
 */
#include "app/settingsexchange/legacy/LegacySettings.h"

#include <stdexcept>

#include "app/settingsexchange/legacy/StrictJson.h"
#include "shared/strings/JsonParseReason.h"

namespace tessiva::app::Legacy {
namespace {

using namespace StrictJson;

// Returns the same reference it was given, so the result lives only as long as the parsed root.
const Json& objectAt(const Json& v, const std::string& path) {
    if (!v.is_object()) mismatch(path, "an object");
    return v;
}

// The message carries the full path, for example "filters.custom-filters[].customUrl"; the "[]"
// stands for any element, with no index.
template <class T>
T required(std::optional<T> value, const std::string& path) {
    if (!value) throw std::invalid_argument("Missing required \"" + path + "\"");
    return std::move(*value);
}

// All five fields are mandatory and nothing here catches the exception, so one incomplete entry
// makes decodeSettings fail.
ImportCustomFilter customFilter(const Json& v, const std::string& path) {
    const Json& o = objectAt(v, path);
    ImportCustomFilter f;
    f.filterID = required(optInt(o, "filterId", path), path + ".filterId");
    f.customURL = required(optString(o, "customUrl", path), path + ".customUrl");
    f.enabled = required(optBool(o, "enabled", path), path + ".enabled");
    f.title = required(optString(o, "title", path), path + ".title");
    f.trusted = required(optBool(o, "trusted", path), path + ".trusted");
    return f;
}

}  // namespace

Settings decodeSettings(std::string_view bytes) {
    Json root;
    try {
        root = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
        throw std::invalid_argument("The data isn't valid JSON: " + jsonParseReason(e));
    }
    const Json& r = objectAt(root, "");
    Settings s;
    // Only its presence is checked here, not its value.
    s.protocolVersion = required(optString(r, "protocol-version", ""), "protocol-version");
    // An absent section leaves s.generalSettings unset, while an empty object gives a set one
    // whose fields are empty.
    if (const Json* g = present(r, "general-settings")) {
        const std::string p = "general-settings";
        const Json& o = objectAt(*g, p);
        GeneralSettings gs;
        gs.appLanguage = optString(o, "app-language", p);
        gs.allowAcceptableAds = optBool(o, "allow-acceptable-ads", p);
        gs.showAppUpdatedDisabled = optBool(o, "show-app-updated-disabled", p);
        gs.updateFiltersPeriod = optInt(o, "update-filters-period", p);
        gs.showTrayIcon = optBool(o, "show-tray-icon", p);
        gs.launchAtLogin = optBool(o, "launch-at-login", p);
        gs.verboseLogging = optBool(o, "verbose-logging", p);
        gs.hardwareAccelerationDisabled = optBool(o, "hardware-acceleration-disabled", p);
        s.generalSettings = gs;
    }
    if (const Json* f = present(r, "filters")) {
        const std::string p = "filters";
        const Json& o = objectAt(*f, p);
        Filters fs;
        fs.enabledGroups = optInts(o, "enabled-groups", p);
        fs.enabledFilters = optInts(o, "enabled-filters", p);
        if (const Json* list = present(o, "custom-filters")) {
            if (!list->is_array()) mismatch(p + ".custom-filters", "an array");
            std::vector<ImportCustomFilter> custom;
            for (const auto& e : *list) custom.push_back(customFilter(e, p + ".custom-filters[]"));
            fs.customFilters = std::move(custom);
        }
        if (const Json* u = present(o, "user-filter")) {
            const std::string up = p + ".user-filter";
            const Json& uo = objectAt(*u, up);
            fs.userFilter = UserFilter{optBool(uo, "enabled", up), optString(uo, "rules", up)};
        }
        if (const Json* a = present(o, "allowlist")) {
            const std::string ap = p + ".allowlist";
            const Json& ao = objectAt(*a, ap);
            fs.allowlist = Allowlist{optBool(ao, "enabled", ap), optBool(ao, "inverted", ap),
                                     optStrings(ao, "domains", ap), optStrings(ao, "inverted-domains", ap)};
        }
        s.filters = std::move(fs);
    }
    return s;
}

// N breaks give N + 1 strings, so empty text yields one empty string. CR and LF count separately:
// "a\r\nb" yields "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < text.size();) {
        // Plain char may be signed, and the comparisons with 0xC2 and 0xE2 would then fail.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') breakLength = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) breakLength = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            breakLength = 3;
        if (breakLength) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is collected.
            current.clear();
            i += breakLength;
        } else {
            current += text[i++];
        }
    }
    out.push_back(std::move(current));
    return out;
}

}  // namespace tessiva::app::Legacy
