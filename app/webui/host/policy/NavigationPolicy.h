#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/webui/rpc/ScriptValue.h"

namespace tessiva::webui {

// Opens a URL in the user's default application for its scheme.
class LinkOpening {
public:
    virtual ~LinkOpening() = default;
    virtual void open(const std::string& url) = 0;
};

// The scheme as written at the start of `url` ("HTTPS" stays "HTTPS"), or nothing.
std::optional<std::string> schemeOf(const std::string& url);

// Checks a link a page wants opened (http, https with a host, or mailto) and opens it.
class ExternalLinkGate {
public:
    explicit ExternalLinkGate(std::shared_ptr<LinkOpening> linkOpener) : linkOpener_(std::move(linkOpener)) {}
    void open(const ScriptValue* candidate);
    void open(const std::string& candidate);

private:
    std::shared_ptr<LinkOpening> linkOpener_;
};

// A page stays on its entry page: every other navigation is cancelled, and web links
// among them go to the link gate.
class NavigationPolicy {
public:
    enum class Decision { allow, cancel };
    NavigationPolicy(std::string entryURL, std::shared_ptr<ExternalLinkGate> gate);

    // `handOffWebLinks` false for loads the user did not start (frames, scripts): they
    // are cancelled without opening anything.
    Decision decide(const std::optional<std::string>& destination, bool handOffWebLinks = true);

    // The URL with "." and ".." removed and the scheme and host in lower case, or nothing
    // when it does not parse.
    static std::optional<std::string> normalized(const std::string& url);

private:
    void handoffCancelled(const std::optional<std::string>& destination, bool handOffWebLinks);
    std::optional<std::string> entry_;
    std::shared_ptr<ExternalLinkGate> gate_;
};

}  // namespace tessiva::webui
