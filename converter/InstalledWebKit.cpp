#include "converter/InstalledWebKit.h"

#include <map>
#include <mutex>

#include "converter/CssSelector.h"

namespace tessiva::converter::InstalledWebKit {
namespace {

struct State {
    std::mutex mutex;
    SelectorProbe probe;
    bool asked = false;
    std::optional<SelectorFindings> findings;
    std::map<std::string, std::optional<SampleVerdict>, std::less<>> others;  // judgeSample's answers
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
    s.others.clear();
}

namespace {

// The findings about the grammar's samples, asked for at the first call.
const std::optional<SelectorFindings>& samplesFindings(State& s) {
    if (!s.asked && s.probe) {
        // Once: a failed probe is reported by the prober, and the Safari version alone decides.
        s.asked = true;
        s.findings = s.probe(CssSelector::pseudoSamples());
    }
    return s.findings;
}

}  // namespace

std::optional<std::string> dropsSample(const std::string& sample) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    const auto& findings = samplesFindings(s);
    if (!findings || !findings->dropped.count(sample)) return std::nullopt;
    return findings->webKitVersion;
}

std::optional<SampleVerdict> judgeSample(const std::string& sample) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (!samplesFindings(s)) return std::nullopt;
    if (auto known = s.others.find(sample); known != s.others.end()) return known->second;
    // The worker reads one selector per line; a failed probe is remembered too, so a
    // list does not start a worker per rule.
    std::optional<SampleVerdict> verdict;
    if (sample.find('\n') == std::string::npos) {
        if (auto found = s.probe({sample})) verdict = SampleVerdict{!found->dropped.count(sample), found->webKitVersion};
    }
    s.others.emplace(sample, verdict);
    return verdict;
}

}  // namespace tessiva::converter::InstalledWebKit
