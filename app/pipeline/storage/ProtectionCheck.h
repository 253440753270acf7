#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessiva::engine {
class WebExtension;
}
namespace tessiva::platform {
class ContentBlockerHost;
}

namespace tessiva::app {

// What a start checks beyond the rule files being there: that each content blocker's
// compiled filter was compiled from the rule file now on disk (a run stopped during the
// compile leaves it missing or older) and that the engine files load and match the
// digests of their build (a damaged build is rebuilt from its rules text on the way, but
// never from a damaged rules text). Each problem is one sentence for the log.
std::vector<std::string> protectionProblems(const platform::ContentBlockerHost& host, engine::WebExtension& engine);

}  // namespace tessiva::app
