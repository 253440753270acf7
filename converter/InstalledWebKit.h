#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessiva::converter::InstalledWebKit {

// What the WebKit that compiles the blockers made of sample hiding selectors.
struct SelectorFindings {
    std::string webKitVersion;
    std::set<std::string> dropped;  // the samples it drops
};

// Asks that WebKit about the samples; nothing when it cannot be asked.
using SelectorProbe = std::function<std::optional<SelectorFindings>(const std::vector<std::string>& samples)>;

// Installed by a program whose blockers a WebKit compiles; without it only the Safari
// version decides which pseudo-classes and pseudo-elements a selector may use. The probe
// is asked once, at the first selector that needs it, about every sample of
// CssSelector::pseudoSamples(). Installing another probe forgets the findings.
void setSelectorProbe(SelectorProbe probe);

// The version of the installed WebKit when it drops `sample`; nothing when it keeps it,
// was not asked about it, or cannot be asked.
std::optional<std::string> dropsSample(const std::string& sample);

struct SampleVerdict {
    bool kept = false;
    std::string webKitVersion;
};

// What the installed WebKit makes of a selector outside CssSelector::pseudoSamples() (a
// pseudo-class the grammar does not know): asked at its first use, alone, and
// remembered until another probe is installed; nothing when WebKit cannot be asked.
std::optional<SampleVerdict> judgeSample(const std::string& sample);

}  // namespace tessiva::converter::InstalledWebKit
