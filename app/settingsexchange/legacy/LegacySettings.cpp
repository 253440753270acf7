#include "app/settingsexchange/legacy/LegacySettings.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tessiva::app::Legacy {
namespace {

using Json = nlohmann::json;

[[noreturn]] void mismatch(const std::string& path, const char* expected) {
    throw std::invalid_argument("Expected " + std::string(expected) + " at \"" + path + "\"");
}

// Present and not null.
const Json* present(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& objectAt(const Json& v, const std::string& path) {
    if (!v.is_object()) mismatch(path, "an object");
    return v;
}

std::optional<bool> optBool(const Json& o, const char* key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) mismatch(path + "." + key, "a Boolean");
    return v->get<bool>();
}

int64_t toInt(const Json& v, const std::string& path) {
    if (!v.is_number_integer()) {
        // A whole real number still decodes as an integer.
        if (v.is_number_float()) {
            const double d = v.get<double>();
            if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.2233720368547758e18 &&
                d < 9.2233720368547758e18)
                return static_cast<int64_t>(d);
        }
        mismatch(path, "an integer");
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) mismatch(path, "an integer");
    return v.get<int64_t>();
}

std::optional<int64_t> optInt(const Json& o, const char* key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    return toInt(*v, path + "." + key);
}

std::optional<std::string> optString(const Json& o, const char* key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) mismatch(path + "." + key, "a string");
    return v->get<std::string>();
}

std::optional<std::vector<int64_t>> optInts(const Json& o, const char* key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) mismatch(path + "." + key, "an array");
    std::vector<int64_t> out;
    for (const auto& e : *v) out.push_back(toInt(e, path + "." + key + "[]"));
    return out;
}

std::optional<std::vector<std::string>> optStrings(const Json& o, const char* key, const std::string& path) {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) mismatch(path + "." + key, "an array");
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) mismatch(path + "." + key + "[]", "a string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

template <class T>
T required(std::optional<T> value, const std::string& path) {
    if (!value) throw std::invalid_argument("Missing required \"" + path + "\"");
    return std::move(*value);
}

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
        throw std::invalid_argument(std::string("The data isn't valid JSON: ") + e.what());
    }
    const Json& r = objectAt(root, "");
    Settings s;
    s.protocolVersion = required(optString(r, "protocol-version", ""), "protocol-version");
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

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') breakLength = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) breakLength = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            breakLength = 3;
        if (breakLength) {
            out.push_back(std::move(current));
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
