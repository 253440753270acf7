/*
 * Copies domain records field by field into the messages the pages read, and turns edited user
 * rules back into domain rules. No function keeps state between calls, so none depends on another
 * having run first. Ids and counts are 64-bit on the domain side and are narrowed to 32 bits in
 * the messages, so they must fit there. The index mapper fills its group tables through one shared
 * helper, and the preview mapper uses the date parser because metadata carries its update time as
 * text.
 */
#include "app/services/common/ReplyMappers.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace tessiva::app::services {

// Name and summary become title and description. The rule count is a separate argument because the
// supervisor hands out record and count as a pair.
ui::Filter makeFilterMessage(const flm::FilterInfo& filter, int64_t rulesCount) {
    ui::Filter message;
    message.set_id(static_cast<int32_t>(filter.filterId));
    message.set_group_id(static_cast<int32_t>(filter.groupId));
    message.set_enabled(filter.isEnabled);
    message.set_time_updated(filter.timeUpdated);
    message.set_title(filter.name);
    message.set_description(filter.summary);
    message.set_version(filter.version);
    message.set_homepage(filter.homepage);
    message.set_rules_count(static_cast<int32_t>(rulesCount));
    for (const auto& language : filter.languages) message.add_languages(language);
    message.set_trusted(filter.isTrusted);
    message.set_problem(filter.includeProblem);
    return message;
}

ui::Filter makeCustomFilterPreviewMessage(const flm::FilterMetadata& metadata, int64_t customGroupId) {
    ui::Filter message;
    message.set_id(0);
    message.set_group_id(static_cast<int32_t>(customGroupId));
    message.set_enabled(false);
    // A date that does not parse shows up as 0 and does not stop the preview. Languages and the
    // problem field are not set here and keep the message's defaults.
    message.set_time_updated(internetDateTimeSeconds(metadata.timeUpdated));
    message.set_title(metadata.name);
    message.set_description(metadata.summary);
    message.set_version(metadata.version);
    message.set_homepage(metadata.homepage);
    message.set_rules_count(static_cast<int32_t>(metadata.rulesCount));
    message.set_trusted(false);
    return message;
}

namespace {

void fillIdsByGroup(const FilterIdsByGroup& source, google::protobuf::Map<int32_t, ui::FiltersIds>& target) {
    for (const auto& [group, ids] : source) {
        // Indexing creates the entry, so a group without ids still reaches the page as a key with
        // an empty list.
        auto& entry = target[static_cast<int32_t>(group)];
        for (int64_t id : ids) entry.add_ids(static_cast<int32_t>(id));
    }
}

// Reads exactly `count` digits as a decimal number: from 5, count 2 in "2024-05-01" gives 0, then
// 5. After a false return `value` may be half filled, so callers must not use it.
bool digits(const std::string& text, size_t from, size_t count, int& value) {
    if (from + count > text.size()) return false;
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
        // The cast matters: isdigit is undefined for negative values, which bytes above 0x7F
        // become where char is signed.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

ui::FiltersIndex makeFiltersIndexMessage(const FiltersIndex& index) {
    ui::FiltersIndex message;
    message.set_unblocksearchadsfilterid(static_cast<int32_t>(index.unblockSearchAdsFilterId()));
    message.set_cookienoticefilterid(static_cast<int32_t>(index.cookieNoticeFilterId()));
    message.set_popupsfilterid(static_cast<int32_t>(index.popUpsFilterId()));
    message.set_widgetsfilterid(static_cast<int32_t>(index.widgetsFilterId()));
    message.set_otherannoyancefilterid(static_cast<int32_t>(index.otherAnnoyanceFilterId()));
    message.set_mobilebannersfilter(static_cast<int32_t>(index.mobileBannersFilter()));
    const auto& defined = index.definedGroups();
    // Taking the mutable pointer makes the nested message present, even when each group number in
    // it is 0.
    auto* groups = message.mutable_definedgroups();
    groups->set_adblocking(static_cast<int32_t>(defined.adBlocking));
    groups->set_privacy(static_cast<int32_t>(defined.privacy));
    groups->set_socialwidgets(static_cast<int32_t>(defined.socialWidgets));
    groups->set_annoyances(static_cast<int32_t>(defined.annoyances));
    groups->set_security(static_cast<int32_t>(defined.security));
    groups->set_other(static_cast<int32_t>(defined.other));
    groups->set_languagespecific(static_cast<int32_t>(defined.languageSpecific));
    for (const auto& group : index.groups()) {
        auto* entry = message.add_groups();
        entry->set_groupid(static_cast<int32_t>(group.id));
        entry->set_groupname(group.name);
        entry->set_displaynumber(static_cast<int32_t>(group.displayNumber));
    }
    fillIdsByGroup(index.filtersByGroups(), *message.mutable_filtersbygroups());
    fillIdsByGroup(index.recommendedFiltersIdsByGroupDict(), *message.mutable_recommendedfiltersidsbygroupdict());
    fillIdsByGroup(index.otherFiltersIdsByGroupDict(), *message.mutable_otherfiltersidsbygroupdict());
    message.set_customgroupid(static_cast<int32_t>(index.customGroupId()));
    return message;
}

// Order is kept, so the page sees the rules as they are stored.
std::vector<ui::UserRule> makeUserRulesMessage(const std::vector<flm::FilterRule>& rules) {
    std::vector<ui::UserRule> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        ui::UserRule message;
        message.set_rule(rule.ruleText);
        message.set_enabled(rule.isEnabled);
        out.push_back(std::move(message));
    }
    return out;
}

// The inverse of makeUserRulesMessage: text, flag and order survive the round trip, and no rule is
// dropped, not even one with an empty text.
std::vector<flm::FilterRule> makeFilterRules(const google::protobuf::RepeatedPtrField<ui::UserRule>& rules) {
    std::vector<flm::FilterRule> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) out.push_back(flm::FilterRule{rule.rule(), rule.enabled()});
    return out;
}

ui::SafariExtension makeSafariExtensionMessage(const CurrentExtensionState& state) {
    using S = SafariExtension::Status;
    ui::SafariExtension message;
    message.set_id(std::string(bundleIdentifier(state.type)));
    const auto& info = state.state.rulesInfo;
    if (state.type == SafariBlockerType::advanced) {
        // The advanced blocker holds no content-blocker rules: its rules are the advanced ones.
        message.set_rules_enabled(static_cast<int32_t>(info.advancedRulesCount));
        message.set_rules_total(static_cast<int32_t>(info.advancedRulesCount));
    } else {
        // Enabled and total come from different counters here: with safariRulesCount 50 and
        // sourceSafariCompatibleRulesCount 60 the page gets 50 of 60.
        message.set_rules_enabled(static_cast<int32_t>(info.safariRulesCount));
        message.set_rules_total(static_cast<int32_t>(info.sourceSafariCompatibleRulesCount));
    }
    // There is no default branch, so a status added to the enum needs its own case, or the message
    // keeps its default status.
    switch (state.status) {
        case S::unknown: message.set_status(ui::SafariExtensionStatus_unknown); break;
        case S::ok: message.set_status(ui::SafariExtensionStatus_ok); break;
        case S::loading: message.set_status(ui::SafariExtensionStatus_loading); break;
        case S::disabled: message.set_status(ui::SafariExtensionStatus_disabled); break;
        case S::limitExceeded: message.set_status(ui::SafariExtensionStatus_limit_exceeded); break;
        case S::converterError: message.set_status(ui::SafariExtensionStatus_converter_error); break;
        case S::safariError: message.set_status(ui::SafariExtensionStatus_safari_error); break;
    }
    // Loading and the limit and error states still count as enabled; just unknown and disabled do
    // not.
    message.set_is_considered_enabled(state.status != S::unknown && state.status != S::disabled);
    return message;
}

// Reads the fixed-width date and time by position, then the optional fraction, then the zone, and
// converts at the end. "2024-05-01T10:00:00Z" gives 1714557600; with "+02:00" in place of Z it
// gives 7200 less, 1714550400.
int64_t internetDateTimeSeconds(const std::string& text) {
    // yyyy-MM-ddTHH:mm:ss[.fff](Z|±hh:mm)
    int year, month, day, hour, minute, second;
    // Date and time take 19 characters and the zone at least one more, hence 20. Testing the
    // length first keeps the fixed indexes below in range.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return 0;
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        // A dot needs at least one digit after it. The fraction itself is skipped, not rounded:
        // ".999" adds nothing.
        if (pos == start) return 0;
    }
    int offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int hours, minutes;
        // The bounds test on pos + 3 has to come before the colon is read, since the text may end
        // right after the hours.
        if (!digits(text, pos + 1, 2, hours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digits(text, pos + 4, 2, minutes) || hours > 23 || minutes > 59)
            return 0;
        // East of Greenwich is positive: "+05:30" gives 19800, "-05:30" gives -19800.
        offset = (hours * 3600 + minutes * 60) * (text[pos] == '+' ? 1 : -1);
        // Sign, two digits, colon, two digits.
        pos += 6;
    } else {
        return 0;  // a time without a zone does not name an instant
    }
    // Text left over after the zone makes the whole value invalid. Second 60 is let through for
    // leap seconds, and timegm carries it into the next minute.
    if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever the machine's zone, which mktime would not.
    // Subtracting the offset then turns the written local time into UTC.
    return static_cast<int64_t>(timegm(&tm)) - offset;
}

// The system's appearance counts only for the system option: light stays light on a dark system.
ui::EffectiveThemeValue effectiveTheme(Theme theme, bool systemIsDark) {
    ui::EffectiveThemeValue value;
    const bool dark = theme == Theme::dark || (theme == Theme::system && systemIsDark);
    value.set_value(dark ? ui::EffectiveTheme_dark : ui::EffectiveTheme_light);
    return value;
}

// A value outside 1 and 2, such as 0 or a negative number, falls back to the system option, so the
// result is a usable theme for any stored number.
Theme normalizedTheme(int64_t stored) {
    if (stored == 2) return Theme::dark;
    if (stored == 1) return Theme::light;
    return Theme::system;
}

}  // namespace tessiva::app::services
