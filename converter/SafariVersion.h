#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tessiva::converter {

// The Safari release a conversion targets; every version-dependent choice of the
// converter asks one of the four tests below.
class SafariVersion {
public:
    // Declaration order matters: the tests compare positions. safari11 and safari12
    // are retired: nothing creates them.
    enum class Case { latest, safari11, safari12, safari13, safari14, safari15, safari16, safari16_4, safari26 };

    constexpr SafariVersion(Case c) : case_(c), latest_(0) {}  // NOLINT: implicit from a case, as in a switch
    static SafariVersion latest(double version) { return SafariVersion(Case::latest, version); }

    // From a version number: above 26 `latest`, 16.4 up to 26 `safari16_4`, else the
    // whole number picks the case (anything unknown is safari13).
    static SafariVersion fromDouble(double version);

    // The version the running system targets. There is no browser to ask here: it
    // comes from the product-wide setting installed with setAutodetectSource(), and
    // is the newest case (what this system's WebKit accepts) when none is set.
    static SafariVersion autodetect();
    static void setAutodetectSource(std::function<std::optional<double>()> source);

    Case kind() const { return case_; }
    double doubleValue() const;

    bool isSafari14orGreater() const { return atLeast(Case::safari14, 14.0); }
    bool isSafari15orGreater() const { return atLeast(Case::safari15, 15.0); }
    bool isSafari16_4orGreater() const { return atLeast(Case::safari16_4, 16.4); }
    bool isSafari26orGreater() const { return atLeast(Case::safari26, 26.0); }

    int rulesLimit() const { return isSafari15orGreater() ? 150000 : 50000; }

    std::string description() const;
    std::string debugDescription() const { return "Safari v" + description(); }

    bool operator==(const SafariVersion& other) const;

private:
    SafariVersion(Case c, double v) : case_(c), latest_(v) {}
    bool atLeast(Case c, double v) const {
        return case_ == Case::latest ? latest_ >= v : static_cast<int>(case_) >= static_cast<int>(c);
    }

    Case case_;
    double latest_;
};

inline std::ostream& operator<<(std::ostream& os, const SafariVersion& version) {
    return os << version.debugDescription();
}

inline constexpr SafariVersion DEFAULT_SAFARI_VERSION{SafariVersion::Case::safari13};

}  // namespace tessiva::converter
