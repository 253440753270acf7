#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::platform {

struct FilePanelRequest {
    bool isSave = false;
    std::string title;
    std::string allowedExtensions;  // "txt, .json,,zip": commas, optional dots and blanks
    std::string initialPath;
};

// What a panel shows for a request.
struct FilePanelPlan {
    bool isSave = false;
    std::string title;
    std::vector<std::string> extensions;    // known ones only, without dots, in order
    std::optional<std::string> directory;   // none: the panel's own default
    std::string fileName;                   // save panels only
    bool operator==(const FilePanelPlan&) const = default;
};

// What the plan needs of the desktop.
struct FilePanelEnvironment {
    std::function<bool(const std::string& extension)> isKnownExtension;  // the MIME database has a type for it
    std::function<std::optional<std::string>()> documentsDirectory;
    std::function<bool(const std::string& path)> isDirectory;

    // Over shared-mime-info (through GIO), the XDG documents folder and the file system.
    static FilePanelEnvironment desktop();
};

FilePanelPlan planFilePanel(const FilePanelRequest& request, const FilePanelEnvironment& environment);

// Shows a modal panel and gives the chosen path, or nothing when cancelled.
class FilePanel {
public:
    virtual ~FilePanel() = default;
    virtual std::optional<std::string> present(const FilePanelRequest& request) = 0;
};

// GTK's native file chooser (the portal's where there is one); main thread only.
class GtkFilePanel final : public FilePanel {
public:
    std::optional<std::string> present(const FilePanelRequest& request) override;
};

// For a build without a display: answers from a script, one answer per panel, and
// keeps the plans it was asked to show.
class ScriptedFilePanel final : public FilePanel {
public:
    void enqueue(std::optional<std::string> answer);
    std::optional<std::string> present(const FilePanelRequest& request) override;
    std::vector<FilePanelPlan> shown() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::optional<std::string>> answers_;
    std::vector<FilePanelPlan> shown_;
};

}  // namespace tessiva::platform
