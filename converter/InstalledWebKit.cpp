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
    std::set<std::string> unanswered;  // of `others`: the probe could not answer, asked again by the next Batch
};

State& state() {
    static State* const shared = new State;  // never destroyed: conversions may run at exit
    return *shared;
}

thread_local Batch* currentBatch = nullptr;

}  // namespace

void setSelectorProbe(SelectorProbe probe) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    s.probe = std::move(probe);
    s.asked = false;
    s.findings.reset();
    s.others.clear();
    s.unanswered.clear();
}

namespace {

SampleVerdict unanswered(const State& s) {
    return SampleVerdict{false, s.findings ? s.findings->webKitVersion : std::string(), false};
}

// The findings about the grammar's samples, asked for at the first call.
const std::optional<SelectorFindings>& samplesFindings(State& s) {
    if (!s.asked && s.probe) {
        // Once per conversion at most: a failed probe is reported by the prober, and the
        // Safari version alone decides until the next conversion asks again.
        s.asked = true;
        s.findings = s.probe(CssSelector::pseudoSamples());
    }
    return s.findings;
}

// Asks about the samples not known yet, all in one probe; each answer, a failed probe's
// too, is remembered, so that a list does not start a worker per rule. The worker reads
// one selector per line.
void askAbout(State& s, const std::vector<std::string>& samples) {
    std::vector<std::string> asking;
    for (const auto& sample : samples) {
        // Noted unanswered first, which also keeps a repeated sample out of `asking`.
        if (!s.others.emplace(sample, std::nullopt).second) continue;
        if (sample.find('\n') == std::string::npos) asking.push_back(sample);
    }
    if (asking.empty()) return;
    const auto found = s.probe(asking);
    for (const auto& sample : asking) {
        if (!found || found->unanswered.count(sample)) {
            s.unanswered.insert(sample);
            s.others[sample] = unanswered(s);
        } else {
            s.others[sample] = SampleVerdict{!found->dropped.count(sample), found->webKitVersion};
        }
    }
}

// What a failed probe left open is asked again: the table at its next use, the other
// samples when a conversion meets them again.
void askAgainWhatWasNotAnswered(State& s) {
    if (s.asked && (!s.findings || !s.findings->unanswered.empty())) s.asked = false;
    for (const auto& sample : s.unanswered) s.others.erase(sample);
    s.unanswered.clear();
}

}  // namespace

std::optional<std::string> dropsSample(const std::string& sample) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    const auto& findings = samplesFindings(s);
    if (!findings || !findings->dropped.count(sample)) return std::nullopt;
    return findings->webKitVersion;
}

bool isKnownKept(const std::string& sample) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (!s.probe) return true;
    const auto& findings = samplesFindings(s);
    return findings && !findings->dropped.count(sample) && !findings->unanswered.count(sample);
}

std::optional<SampleVerdict> judgeSample(const std::string& sample) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (!s.probe) return std::nullopt;
    if (!samplesFindings(s)) return unanswered(s);
    if (auto known = s.others.find(sample); known != s.others.end()) return known->second;
    if (Batch* batch = currentBatch) {
        if (batch->settled_) return unanswered(s);  // asked in this conversion
        if (batch->seen_.insert(sample).second) batch->undecided_.push_back(sample);
        ++batch->answers_;
        return SampleVerdict{true, s.findings->webKitVersion};
    }
    askAbout(s, {sample});
    return s.others.find(sample)->second;
}

void judgeSamples(const std::vector<std::string>& samples) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (!samplesFindings(s)) return;
    askAbout(s, samples);
}

Batch::Batch() : outer_(currentBatch) {
    State& s = state();
    {
        std::lock_guard guard(s.mutex);
        askAgainWhatWasNotAnswered(s);
    }
    currentBatch = this;
}

Batch::~Batch() { currentBatch = outer_; }

void Batch::settle() {
    if (settled_) return;
    settled_ = true;
    judgeSamples(undecided_);
    undecided_.clear();
    seen_.clear();
}

}  // namespace tessiva::converter::InstalledWebKit
