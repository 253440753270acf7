/*
 * Turns filter records into one line of text for logs. A whole filter prints its metadata through
 * the optional overload, which writes nil or hands on to the full form, and there each optional
 * member goes through one template. Rules appear only as a count, so the line does not grow with
 * their number.
 */
#include "app/settingsexchange/model/FilterTransferRecords.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tessiva::app {
namespace {

template <class T>
std::string field(const char* name, const std::optional<T>& value) {
    if (!value) return fmt::format("{}: nil", name);
    // Quoted, so that an empty string (name: "") differs from an absent one (name: nil).
    if constexpr (std::is_same_v<T, std::string>) {
        return fmt::format("{}: \"{}\"", name, *value);
    } else {
        // Lists print through fmt/ranges.h: tags 1 and 2 give tags: [1, 2].
        return fmt::format("{}: {}", name, *value);
    }
}

}  // namespace

std::string describe(const FilterMetaDTO& m) {
    return fmt::format("FilterMetaDTO(filterId: {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {})",
                       m.filterId, field("groupId", m.groupId), field("timeUpdated", m.timeUpdated),
                       field("name", m.name), field("summary", m.summary), field("version", m.version),
                       field("displayNumber", m.displayNumber), field("url", m.url), field("expires", m.expires),
                       field("isCustom", m.isCustom), field("homepage", m.homepage),
                       field("languages", m.languages), field("tags", m.tags), field("isTrusted", m.isTrusted),
                       field("isEnabled", m.isEnabled), field("isInstalled", m.isInstalled));
}

std::string describe(const std::optional<FilterMetaDTO>& meta) { return meta ? describe(*meta) : "nil"; }

std::string describe(const FilterDTO& filter) {
    return fmt::format("FilterDTO(meta: {}, rules: {})", describe(filter.meta),
                       filter.rules ? fmt::format("[{} items]", filter.rules->size()) : std::string("nil"));
}

}  // namespace tessiva::app
