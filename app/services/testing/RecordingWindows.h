/*
 * Replaces the application's windows with journal entries, so tests can check window steps in
 * order with the other fakes that share the journal. The test sets settingsOpen itself, since
 * show(), hide() and destroy() only write entries and do not touch the flags.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "app/services/ports/AppWindows.h"
#include "app/services/testing/ProtectionFakes.h"

namespace tessiva::app::services::testing {

// Window requests written to a journal; child windows open only under an open parent.
class RecordingWindows final : public AppWindows {
public:
    explicit RecordingWindows(Journal& journal) : journal_(journal) {}
    bool settingsOpen = false;
    bool childOpen = false;

    void show(webui::ModuleId module) override { journal_.add("show " + name(module)); }
    void hide(webui::ModuleId module) override { journal_.add("hide " + name(module)); }
    void destroy(webui::ModuleId module) override { journal_.add("destroy " + name(module)); }
    void openChildWindow(webui::ModuleId, const std::string& id, int width, int height,
                         const std::string& title) override {
        // Checked before anything is changed or written, so a refused request leaves childOpen as
        // it was and adds no entry. The module passed in is not looked at.
        if (!settingsOpen) throw std::runtime_error("the parent window is not open");
        childOpen = true;
        journal_.add("child " + id + " " + std::to_string(width) + "x" + std::to_string(height) + " " + title);
    }
    void closeChildWindow(const std::string& id) override {
        // One flag serves whatever id is given: closing succeeds once after an open, and a second
        // close throws.
        if (!childOpen) throw std::runtime_error("the child window is already closed");
        childOpen = false;
        journal_.add("close child " + id);
    }
    runtime::Task<void> showTrayWindow() override {
        // The same entry as show() writes for the tray module, so the journal does not tell the
        // two apart.
        journal_.add("show tray");
        co_return;
    }

private:
    static std::string name(webui::ModuleId module) {
        switch (module) {
            case webui::ModuleId::tray: return "tray";
            case webui::ModuleId::settings: return "settings";
            case webui::ModuleId::onboarding: return "onboarding";
            case webui::ModuleId::userrules: return "userrules";
        }
        // Reached only by a value outside the cases above.
        return "?";
    }
    Journal& journal_;
};

}  // namespace tessiva::app::services::testing
