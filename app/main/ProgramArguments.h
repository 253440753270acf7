#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/delegate/headless/HeadlessScript.h"

namespace tessiva::app {

// The main program's command line:
//   --headless               run without a display even when one is there
//   --headless-script FILE   the answers of a headless run (the default completes onboarding)
//   --hidden                 started at login: no window at start, the indicator only
// and the internal-scheme URLs to open; other arguments are left alone.
struct ProgramArguments {
    bool headless = false;
    bool hidden = false;
    std::optional<HeadlessScript> script;
    std::vector<std::string> urls;

    // Throws std::invalid_argument for an unknown option, a missing or unreadable script
    // file, or a script line it does not understand.
    static ProgramArguments parse(const std::vector<std::string>& arguments);

    HeadlessScript headlessScript() const { return script ? *script : HeadlessScript::defaultScript(); }
};

}  // namespace tessiva::app
