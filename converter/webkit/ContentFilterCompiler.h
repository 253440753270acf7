#pragma once

#include <filesystem>
#include <string>

namespace tessiva::converter::webkit {

struct CompileOutcome {
    bool ok = false;
    std::string error;  // WebKit's message when the rule list is refused
};

// Compiles a content-blocker JSON rule list with WebKitGTK's content-filter store
// (WebKit's own content-extension compiler), headless, driving a private main loop.
CompileOutcome compileContentFilter(const std::string& json, const std::filesystem::path& storeFolder);

}  // namespace tessiva::converter::webkit
