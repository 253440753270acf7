/*
 * Maps version numbers to the cases that the converter's version tests compare, and back to
 * numbers and text. fromDouble maps a number it is given, while autodetect asks an installed
 * callback held in a global behind a mutex.
 */
#include "converter/SafariVersion.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

namespace tessiva::converter {

namespace {
std::mutex gSourceMutex;
std::function<std::optional<double>()> gSource;
}  // namespace

SafariVersion SafariVersion::fromDouble(double version) {
    if (version > 26) return latest(version);
    // 16.3 goes on to the switch and becomes safari16, 17 becomes safari16_4 here, and exactly 26
    // passes both tests to reach its own case below.
    if (version >= 16.4 && version < 26) return Case::safari16_4;
    // Not-a-number and numbers below any integer range fall through to safari13.
    if (!(version > -1e18)) return Case::safari13;
    // Converting a double outside the integer's range is undefined, so the tests above must stay
    // in front of this cast.
    switch (static_cast<long long>(std::trunc(version))) {
        case 14: return Case::safari14;
        case 15: return Case::safari15;
        case 16: return Case::safari16;
        case 26: return Case::safari26;
        default: return Case::safari13;
    }
}

SafariVersion SafariVersion::autodetect() {
    std::optional<double> configured;
    {
        // The callback runs with the mutex held, so it must not call autodetect or
        // setAutodetectSource itself.
        std::lock_guard lock(gSourceMutex);
        if (gSource) configured = gSource();
    }
    if (!configured) return Case::safari26;
    // Only the cases a real system reports: never latest or a retired case.
    const double v = *configured;
    // Highest bound first, since each test also holds for the newer versions. 26.1 gives safari26
    // here, where fromDouble gives latest.
    if (v >= 26) return Case::safari26;
    if (v >= 16.4) return Case::safari16_4;
    if (v >= 16) return Case::safari16;
    if (v >= 15) return Case::safari15;
    if (v >= 14) return Case::safari14;
    return Case::safari13;
}

void SafariVersion::setAutodetectSource(std::function<std::optional<double>()> source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

double SafariVersion::doubleValue() const {
    switch (case_) {
        case Case::latest: return latest_;
        case Case::safari11:
        case Case::safari12:
        case Case::safari13: return 13.0;
        case Case::safari14: return 14.0;
        case Case::safari15: return 15.0;
        case Case::safari16: return 16.0;
        case Case::safari16_4: return 16.4;
        case Case::safari26: return 26.0;
    }
    return 13.0;
}

std::string SafariVersion::description() const {
    // Shortest form that reads back as the same number, with ".0" when whole.
    std::string text = fmt::format("{}", doubleValue());
    // 13 prints as "13" and becomes "13.0"; the "e" and "n" leave exponents, "inf" and "nan"
    // alone.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

bool SafariVersion::operator==(const SafariVersion& other) const {
    if (case_ != other.case_) return false;
    // The stored number counts only for latest: latest(26.5) and latest(27) differ.
    return case_ != Case::latest || latest_ == other.latest_;
}

}  // namespace tessiva::converter
