#pragma once

#include <string>

namespace tessiva::platform {

// What the application asks of the desktop. Never runs a shell.
class Workspace {
public:
    virtual ~Workspace() = default;
    // The file selected in the file manager, or at least its folder opened; false when
    // neither could be done.
    virtual bool showInFileManager(const std::string& absolutePath) = 0;
    // An http or https link in the default browser; any other link is refused (false).
    virtual bool openLink(const std::string& url) = 0;
};

// Over GIO: "org.freedesktop.FileManager1.ShowItems" on the session bus, else the
// folder opened by its default handler; links through the default handler for the scheme.
class GioWorkspace final : public Workspace {
public:
    bool showInFileManager(const std::string& absolutePath) override;
    bool openLink(const std::string& url) override;
};

// Whether a link may go to the browser: an http or https address with a host.
bool isBrowserLink(const std::string& url);

}  // namespace tessiva::platform
