#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessiva::converter::InstalledWebKit {

// What the WebKit that compiles the blockers made of sample hiding selectors.
struct SelectorFindings {
    std::string webKitVersion;
    std::set<std::string> dropped;     // the samples it drops
    std::set<std::string> unanswered;  // no worker could answer: asked again by the next conversion
};

// Asks that WebKit about the samples; nothing when it cannot be asked.
using SelectorProbe = std::function<std::optional<SelectorFindings>(const std::vector<std::string>& samples)>;

// Installed by a program whose blockers a WebKit compiles; without it only the Safari
// version decides which pseudo-classes and pseudo-elements a selector may use. The probe
// is asked once, at the first selector that needs it, about every sample of
// CssSelector::pseudoSamples(); when it could not answer them all, the next conversion
// (Batch) asks again. Installing another probe forgets the findings.
void setSelectorProbe(SelectorProbe probe);

// The version of the installed WebKit when it drops `sample`; nothing when it keeps it,
// was not asked about it, or cannot be asked.
std::optional<std::string> dropsSample(const std::string& sample);

struct SampleVerdict {
    bool kept = false;
    std::string webKitVersion;  // empty when no worker could tell it
    bool answered = true;       // false: the probe could not ask WebKit (kept is false)
};

// True when the installed WebKit keeps `sample`, one of CssSelector::pseudoSamples(), as
// far as its probe could tell; false when it drops it, or a probe is installed but could
// not answer. Without a probe the Safari version alone decides: true.
bool isKnownKept(const std::string& sample);

// What the installed WebKit makes of a selector outside CssSelector::pseudoSamples() (a
// pseudo-class the grammar does not know), remembered until another probe is installed;
// nothing when no probe is installed. Outside a Batch it is asked at once, alone. A
// sample the probe left unanswered is not answered until the next Batch asks it again.
std::optional<SampleVerdict> judgeSample(const std::string& sample);

// Asks WebKit, in one probe, about every sample whose verdict is not known yet.
void judgeSamples(const std::vector<std::string>& samples);

// While one lives on a thread, judgeSample starts no probe there: a sample whose verdict
// is not known is noted and answered as kept, so that the reading goes on and notes every
// unknown name of the text; the reader then asks them all at once (settle) and reads
// again what it read while they were undecided. After settle, a sample still not known
// is nothing: one conversion starts one probe.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // How many answers were given undecided so far: a reading that raised it is undecided.
    std::size_t undecidedAnswers() const { return answers_; }
    // Asks WebKit about the noted samples, and forgets them.
    void settle();

private:
    friend std::optional<SampleVerdict> judgeSample(const std::string& sample);
    std::vector<std::string> undecided_;
    std::set<std::string, std::less<>> seen_;
    std::size_t answers_ = 0;
    Batch* outer_;
    bool settled_ = false;
};

}  // namespace tessiva::converter::InstalledWebKit
