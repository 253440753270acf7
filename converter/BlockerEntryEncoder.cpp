/*
 * Builds the JSON text by hand in one growing string, with no JSON tree in between. The helpers
 * append the parts of a trigger and an action, and appendEntry joins them into one object. Writer
 * puts entries into an array and cuts the string back when one passes the budget. finish() comes
 * last, as it closes the array and gives the text away.
 */
#include "converter/BlockerEntryEncoder.h"

#include <string_view>

#include "converter/StringUtils.h"

namespace tessiva::converter {

namespace {

// Without escaping, the bytes go out as they are, so that is for values that hold no quote,
// backslash or control character, such as the fixed type names.
void appendString(std::string& out, std::string_view value, bool escape) {
    out += '"';
    if (escape)
        appendEscapedForJSON(out, value);
    else
        out += value;
    out += '"';
}

void appendList(std::string& out, const std::vector<std::string>& values, bool escape) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendString(out, values[i], escape);
    }
    out += ']';
}

// The key comes with its quotes and colon. The leading comma is right because appendTrigger has
// written the url filter before any list. An absent list writes nothing, a present but empty one
// writes [].
void appendListMember(std::string& out, std::string_view key, const OptionalStrings& values,
                      bool escape) {
    if (!values) return;
    out += ',';
    out += key;
    appendList(out, *values, escape);
}

void appendTrigger(std::string& out, const BlockerEntry::Trigger& t) {
    out += R"({"url-filter":)";
    // The url filter is written even when it is absent, as an empty string, so the members after
    // it can all start with a comma.
    appendString(out, t.urlFilter ? std::string_view(*t.urlFilter) : std::string_view(), true);
    if (t.caseSensitive) out += *t.caseSensitive ? R"(,"url-filter-is-case-sensitive":true)"
                                                 : R"(,"url-filter-is-case-sensitive":false)";
    appendListMember(out, R"("load-type":)", t.loadType, false);
    appendListMember(out, R"("resource-type":)", t.resourceType, false);
    appendListMember(out, R"("load-context":)", t.loadContext, false);
    if (t.requestMethod) {
        out += R"(,"request-method":)";
        appendString(out, *t.requestMethod, true);
    }
    appendListMember(out, R"("if-frame-url":)", t.ifFrameUrl, true);
    appendListMember(out, R"("unless-frame-url":)", t.unlessFrameUrl, true);
    appendListMember(out, R"("if-domain":)", t.ifDomain, true);
    appendListMember(out, R"("unless-domain":)", t.unlessDomain, true);
    out += '}';
}

void appendAction(std::string& out, const BlockerEntry::Action& a) {
    out += R"({"type":)";
    appendString(out, a.type, false);
    if (a.selector) {
        out += R"(,"selector":)";
        appendString(out, *a.selector, true);
    }
    out += '}';
}

}  // namespace

void BlockerEntryEncoder::appendEntry(std::string& out, const BlockerEntry& entry) {
    out += R"({"trigger":)";
    appendTrigger(out, entry.trigger);
    out += R"(,"action":)";
    appendAction(out, entry.action);
    out += '}';
}

BlockerEntryEncoder::Writer::Writer(std::optional<std::int64_t> maxJsonSizeBytes, std::size_t expectedEntries)
    : max_(maxJsonSizeBytes) {
    // Entries average a little over 100 bytes in real lists.
    result_.json.reserve(2 + expectedEntries * 128);
    result_.json += '[';
}

bool BlockerEntryEncoder::Writer::append(const BlockerEntry& entry) {
    if (full_) return false;
    std::string& out = result_.json;
    const std::size_t mark = out.size();
    if (result_.count > 0) out += ',';
    appendEntry(out, entry);
    // size_ starts at 2 for the brackets, and the comma counts with its entry because mark was
    // taken before it. Entries of 100 and 50 bytes make 102, then 102 + 1 + 50 = 153, so a budget
    // of 152 keeps just the first.
    const std::int64_t needed = size_ + static_cast<std::int64_t>(out.size() - mark);
    if (max_ && needed > *max_) {
        // Cutting back to mark removes the comma too, so the array can still be closed as valid
        // JSON.
        out.resize(mark);
        full_ = true;
        return false;
    }
    size_ = needed;
    ++result_.count;
    return true;
}

// Callable on an rvalue only, since it moves the text out and leaves the writer spent.
BlockerEntryEncoder::Encoded BlockerEntryEncoder::Writer::finish() && {
    result_.json += ']';
    return std::move(result_);
}

BlockerEntryEncoder::Encoded BlockerEntryEncoder::encode(const std::vector<BlockerEntry>& entries,
                                                         std::optional<std::int64_t> maxJsonSizeBytes) const {
    Writer writer(maxJsonSizeBytes, entries.size());
    for (const BlockerEntry& entry : entries)
        if (!writer.append(entry)) break;
    return std::move(writer).finish();
}

}  // namespace tessiva::converter
