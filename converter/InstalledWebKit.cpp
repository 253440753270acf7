#include "converter/InstalledWebKit.h"

#include <mutex>

#include "converter/CssSelector.h"

namespace tessiva::converter::InstalledWebKit {
namespace {

struct State {
    std::mutex mutex;
    SelectorProbe probe;
    bool asked = false;
    std::optional<SelectorFindings> findings;
};

State& state() {
    static State* const shared = new State;  // never destroyed: conversions may run at exit
    return *shared;
}

}  // namespace

void setSelectorProbe(SelectorProbe probe) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    s.probe = std::move(probe);
    s.asked = false;
    s.findings.reset();
}

std::optional<std::string> dropsSample(const std::string& sample) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (!s.asked && s.probe) {
        // Once: a failed probe is reported by the prober, and the Safari version alone decides.
        s.asked = true;
        s.findings = s.probe(CssSelector::pseudoSamples());
    }
    if (!s.findings || !s.findings->dropped.count(sample)) return std::nullopt;
    return s.findings->webKitVersion;
}

}  // namespace tessiva::converter::InstalledWebKit
