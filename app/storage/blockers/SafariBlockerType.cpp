/*
 * Describes every Safari blocker type through one static table holding its text, extension bundle
 * identifier and rules file name. A type's numeric value is its row index, so lookups by type are
 * plain indexing, while lookup by text scans the rows and casts the index back to a type. JSON
 * encoding and decoding go through these same two directions and so agree on the texts.
 */
#include "app/storage/blockers/SafariBlockerType.h"

#include <string>

#include <nlohmann/json.hpp>

#include "engine/Schema.h"

namespace tessiva::app {

namespace {

// The views own nothing, so their text must outlive the table: string literals do, and so does a
// function-local static.
struct Row {
    std::string_view raw;
    std::string_view bundle;
    std::string_view file;
};

const std::string& advancedRulesFile() {
    static const std::string file =
        std::string(engine::Schema::BASE_DIR) + "/" + std::string(engine::Schema::RULES_FILE_NAME);
    return file;
}

const std::array<Row, kSafariBlockerTypeCount>& rows() {
    // Rows must follow the order of the enumerators: custom has value 5 and reads the sixth row. A
    // missing row would still compile and leave empty views at the end.
    static const std::array<Row, kSafariBlockerTypeCount> table = {{
        {"general", "com.brakvel.safari.Brakvel.BlockerExtension", "blocking-content-rules"},
        {"privacy", "com.brakvel.safari.Brakvel.BlockerPrivacy", "blocking-content-rules-privacy"},
        {"security", "com.brakvel.safari.Brakvel.BlockerSecurity", "blocking-content-rules-security"},
        {"socialWidgetsAndAnnoyances", "com.brakvel.safari.Brakvel.BlockerSocial", "blocking-content-rules-social"},
        {"other", "com.brakvel.safari.Brakvel.BlockerOther", "blocking-content-rules-other"},
        {"custom", "com.brakvel.safari.Brakvel.BlockerCustom", "blocking-content-rules-custom"},
        {"advanced", "com.brakvel.safari.Brakvel.Extension", advancedRulesFile()},
    }};
    return table;
}

// The index is not checked, so the type must be one of the declared enumerators.
const Row& row(SafariBlockerType type) { return rows()[static_cast<size_t>(type)]; }

}  // namespace

std::string_view rawValue(SafariBlockerType type) { return row(type).raw; }
std::string_view bundleIdentifier(SafariBlockerType type) { return row(type).bundle; }
std::string_view ruleFileName(SafariBlockerType type) { return row(type).file; }

std::optional<SafariBlockerType> safariBlockerTypeFromRaw(std::string_view text) {
    for (size_t i = 0; i < kSafariBlockerTypeCount; ++i) {
        if (rows()[i].raw == text) return static_cast<SafariBlockerType>(i);
    }
    return std::nullopt;
}

const std::array<SafariBlockerType, kSafariBlockerTypeCount>& allSafariBlockerTypes() {
    static const std::array<SafariBlockerType, kSafariBlockerTypeCount> all = {
        SafariBlockerType::general, SafariBlockerType::privacy, SafariBlockerType::security,
        SafariBlockerType::socialWidgetsAndAnnoyances, SafariBlockerType::other, SafariBlockerType::custom,
        SafariBlockerType::advanced};
    return all;
}

void to_json(nlohmann::json& j, SafariBlockerType type) { j = std::string(rawValue(type)); }

void from_json(const nlohmann::json& j, SafariBlockerType& type) {
    std::optional<SafariBlockerType> parsed;
    // A value that is not a string leaves the result empty, so a number is refused rather than
    // taken as a row index.
    if (j.is_string()) parsed = safariBlockerTypeFromRaw(j.get_ref<const std::string&>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "data corrupted: not a Safari blocker type: " + j.dump(), &j);
    // Assigned only after the check, so a throw leaves the caller's value untouched.
    type = *parsed;
}

}  // namespace tessiva::app
