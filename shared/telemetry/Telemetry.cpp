/*
 * Builds the JSON bodies and HTTP requests for telemetry events and session starts, and derives
 * the short synthetic id from a seed. Both kinds of body start from the same base record, get
 * their own part added, and pass through one encoder; a body that cannot be encoded is logged and
 * yields no request. Reading the session-start answer works differently: its errors reach the
 * caller as exceptions.
 */
#include "shared/telemetry/Telemetry.h"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

#include "shared/logger/Logger.h"

namespace tessiva {

using namespace telemetry;

namespace {

// Fifteen characters, one for each remainder of a division by 15. Changing their number or order
// changes the ids derived from existing seeds.
constexpr char kSyntheticIdAlphabet[] = "abcdef123456789";

// A whole text as a signed 64-bit number in base 16 ("+"/"-" allowed).
std::optional<std::int64_t> parseHex(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text or a bare sign is not a number.
    if (i == text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative range reaches one further than the positive: "-8000000000000000" is accepted,
    // "8000000000000000" is not.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Tests for overflow before multiplying, so the magnitude never passes the limit.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / 16) return std::nullopt;
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
    }
    // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    if (negative) return magnitude == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Expects digits only and does not check them; the caller joins decimal codes, which meet this.
// Empty text or a value above the signed 64-bit maximum gives nothing.
std::optional<std::int64_t> parseDecimal(const std::string& digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<std::int64_t>(value);
}

// The ASCII code of each user-perceived character: the code point below 128 of a
// one-code-point character, 10 for CR LF, 0 for anything else.
std::vector<std::string> characterCodes(const std::string& seed) {
    std::vector<std::string> codes;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(seed);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return codes;
    // The iterator refers to this string instead of copying it, so the text must stay alive and
    // unchanged during the loop.
    it->setText(text);
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        const icu::UnicodeString cluster = text.tempSubStringBetween(start, end);
        int code = 0;
        // A base letter with a combining accent is one cluster of two code points and gives 0, as
        // does a single non-ASCII character. "A" gives 65.
        if (cluster.countChar32() == 1 && cluster.char32At(0) < 128) code = cluster.char32At(0);
        else if (cluster == icu::UnicodeString(u"\r\n")) code = 10;
        codes.push_back(std::to_string(code));
    }
    return codes;
}

}  // namespace

Telemetry::Telemetry(std::string syntheticId, AppType appType, std::string appVersion, UserAgent userAgent)
    : syntheticId_(std::move(syntheticId)),
      appType_(appType),
      appVersion_(std::move(appVersion)),
      userAgent_(std::move(userAgent)) {}

// Reads the seed as hexadecimal first, and falls back to its character codes if that fails or
// gives zero. For "hi" the codes 104 and 105 join to 104105, whose base-15 digits, lowest first,
// are 5, 10, 12, 0, 2, giving "f57acaaa" after padding.
std::string Telemetry::createSyntheticId(const std::string& seed) {
    std::int64_t value = parseHex(seed).value_or(0);
    if (value == 0) {
        const auto codes = characterCodes(seed);
        std::string joined;
        // Uses the last eight codes at most, in their original order.
        for (std::size_t i = codes.size() > 8 ? codes.size() - 8 : 0; i < codes.size(); ++i) joined += codes[i];
        value = parseDecimal(joined).value_or(0);
    }
    if (value == 0) {
        LogError("Invalid synthetic id");
        return "aaaaaaaa";
    }
    std::string id;
    for (int i = 0; i < 8; ++i) {
        const std::int64_t remainder = value % 15;
        // A remainder takes the sign of the value, so a negative seed needs its sign dropped for
        // the index. "1f" and "-1f" both give "bcaaaaaa": 31 leaves 1, then 2, then zeros.
        id += kSyntheticIdAlphabet[remainder < 0 ? -remainder : remainder];
        value /= 15;
    }
    return id;
}

// Fills in what both calls have in common. The pageview, event and tests stay unset for the caller
// to add.
EventInfo Telemetry::baseInfo(const Props& props) const {
    EventInfo info;
    info.syntheticId = syntheticId_;
    info.appType = appType_;
    info.version = appVersion_;
    info.userAgent = userAgent_;
    info.props = props.toJson();
    return info;
}

// Serialising throws on strings that are not valid UTF-8. The log line is built with info.dump(),
// which replaces bad bytes in the props instead of throwing again.
std::optional<std::string> Telemetry::encode(const EventInfo& info) const {
    try {
        return info.toJson().dump();
    } catch (const std::exception& error) {
        LogError(fmt::format("Failed to encode event {}: {}", info.dump(), error.what()));
        return std::nullopt;
    }
}

std::optional<std::string> Telemetry::eventJSONData(const Event& event, const Props& props) const {
    EventInfo info = baseInfo(props);
    // Exactly one of pageview and event is set, and toJson writes only the one that is set.
    if (const auto* pageview = std::get_if<Pageview>(&event)) {
        info.pageview = *pageview;
    } else {
        info.event = std::get<CustomEvent>(event);
    }
    return encode(info);
}

std::optional<std::string> Telemetry::startSessionEventJSONData(const Props& props,
                                                                const std::map<Experiment, std::string>& tests) const {
    EventInfo info = baseInfo(props);
    // Creates the map even when there are no tests, so the body then carries an empty "tests"
    // object instead of lacking the key.
    info.tests.emplace();
    for (const auto& [experiment, value] : tests) (*info.tests)[text(experiment)] = value;
    return encode(info);
}

TelemetryRequest Telemetry::request(const std::string& url, std::string body, double timeoutInterval) {
    return TelemetryRequest{url, "POST", {{"Content-Type", "application/json"}}, std::move(body), timeoutInterval};
}

std::optional<TelemetryRequest> Telemetry::eventRequest(const std::string& url, const Event& event, const Props& props,
                                                        double timeoutInterval) const {
    auto body = eventJSONData(event, props);
    if (!body) return std::nullopt;
    // The body is moved out of the optional, which is not used again.
    return request(url, std::move(*body), timeoutInterval);
}

std::optional<TelemetryRequest> Telemetry::startSessionEventRequest(const std::string& url, const Props& props,
                                                                    const std::map<Experiment, std::string>& tests,
                                                                    double timeoutInterval) const {
    auto body = startSessionEventJSONData(props, tests);
    if (!body) return std::nullopt;
    return request(url, std::move(*body), timeoutInterval);
}

std::map<Experiment, ExperimentVersion> Telemetry::parseStartSessionResponse(const std::string& bytes) const {
    // Nothing is caught here, so malformed JSON and missing or mistyped fields throw to the
    // caller.
    return StartSessionResponse::parse(bytes).versions;
}

}  // namespace tessiva
