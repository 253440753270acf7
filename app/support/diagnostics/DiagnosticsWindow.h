#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "app/support/diagnostics/DiagnosticsViewModel.h"

namespace tessiva::app {

// The GTK 3 diagnostics window: "App state", the selectable state text in a monospace
// font, and "Refresh". Closing it only hides it.
class GtkDiagnosticsWindow final : public DiagnosticsView {
public:
    explicit GtkDiagnosticsWindow(std::shared_ptr<DiagnosticsViewModel> model);
    ~GtkDiagnosticsWindow() override;

    void showStateText(const std::string& text) override;
    void setLoading(bool loading) override;

    GtkWindow* window() const { return window_; }
    GtkTextView* textView() const { return text_; }
    GtkButton* refreshButton() const { return refresh_; }
    DiagnosticsViewModel& model() const { return *model_; }

private:
    static void onRefresh(GtkButton*, gpointer self);

    std::shared_ptr<DiagnosticsViewModel> model_;
    GtkWindow* window_ = nullptr;
    GtkTextView* text_ = nullptr;
    GtkButton* refresh_ = nullptr;
};

// Shows the one diagnostics window of the process, made on first use; a load starts
// when the window is made. Main thread only.
class DiagnosticsWindowPresenter {
public:
    static GtkDiagnosticsWindow& show(const DiagnosticsViewModel::StateSource& source);
    // The window, once made.
    static GtkDiagnosticsWindow* current();
};

}  // namespace tessiva::app
