#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/contentfilter/ContentFilterCompiler.h"

namespace tessiva::platform {

// The errors of the content-blocker host, with the codes of the browser's own
// content-blocker errors.
struct ContentBlockerError {
    static constexpr const char* kDomain = "SFErrorDomain";
    enum Code : long { noExtensionFound = 1, noAttachmentFound = 2, loadingInterrupted = 3 };

    long code = 0;
    std::string message;
};

// Stands in for the browser's content-blocker manager. Each blocker is known by its
// bundle identifier and reads one rule file; reloading it compiles that file with
// WebKit's content-extension compiler into the store, under the identifier.
class ContentBlockerHost {
public:
    struct Blocker {
        std::filesystem::path ruleFile;
        bool isContentBlocker = true;  // false: the browser extension itself (state only)
    };

    // `stateFile`: the per-blocker enabled states (missing entries are enabled).
    ContentBlockerHost(std::map<std::string, Blocker> blockers, std::filesystem::path storeDirectory,
                       std::filesystem::path stateFile);

    // Nothing on success; noExtensionFound for an unknown identifier, noAttachmentFound
    // when the rule file is missing, loadingInterrupted with WebKit's message when the
    // compile is refused. A blocker whose compiled filter already comes from the rule
    // file's present bytes is not compiled again.
    std::optional<ContentBlockerError> reloadContentBlocker(const std::string& identifier) const;

    // Whether the store holds a filter for the blocker that was compiled from the bytes
    // its rule file holds now. False for an unknown identifier, a missing rule file, a
    // missing filter, or a compile that never finished.
    bool isCompiledFromRuleFile(const std::string& identifier) const;

    // Whether the user has the blocker enabled; noExtensionFound for an unknown one.
    struct State {
        bool isEnabled = true;
    };
    struct StateOrError {
        std::optional<State> state;
        std::optional<ContentBlockerError> error;
    };
    StateOrError getState(const std::string& identifier) const;
    std::optional<ContentBlockerError> setEnabled(const std::string& identifier, bool enabled);

    const ContentFilterCompiler& compiler() const { return compiler_; }

private:
    std::map<std::string, bool> readStates() const;
    // Where the digest of the rule file a blocker's filter was compiled from is kept.
    std::filesystem::path sourceStamp(const std::string& identifier) const;
    std::optional<std::string> readStamp(const std::string& identifier) const;

    std::map<std::string, Blocker> blockers_;
    ContentFilterCompiler compiler_;
    std::filesystem::path stateFile_;
    std::filesystem::path stampFolder_;
    mutable std::mutex stateMutex_;
};

}  // namespace tessiva::platform
