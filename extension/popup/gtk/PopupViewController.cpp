/*
 * Links the popup's view state to a GTK window. A change marks the view tree as outdated and
 * queues one idle callback; that callback, or flush() if it comes sooner, computes the tree anew
 * and has the renderer bring the widgets in line with it. After each layout the content's height
 * is measured and the window resized if needed. Without styles there is neither window nor
 * renderer, and the tree is computed only when tree() is called.
 */
#include "extension/popup/gtk/PopupViewController.h"

#include "extension/designsystem/LayoutConstants.h"
#include "extension/popup/gtk/FixedWidthBin.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "extension/popup/views/PopupSizing.h"

namespace tessiva::extension::gtk {

PopupViewController::PopupViewController(std::shared_ptr<PopupViewState> viewState,
                                         std::shared_ptr<PopupStyles> styles, std::string locale)
    : viewState_(std::move(viewState)),
      styles_(std::move(styles)),
      locale_(std::move(locale)),
      actions_(PopupViewActions::over(viewState_)) {
    // The observer is not removed on destruction, and the shared view state may outlive this
    // controller. The weak pointer expires with alive_, after which the callback no longer touches
    // `this`.
    std::weak_ptr<bool> alive = alive_;
    viewState_->addObserver([this, alive] {
        if (alive.lock()) viewStateChanged();
    });
    if (!styles_) return;

    // The lambda reads renderer_ when it is called, not now. That happens during render(), by
    // which time the assignment is done.
    renderer_ = std::make_unique<TreeRenderer>([this] { styles_->loadControls(renderer_->controlClasses().classes()); });
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "ds-popup");
    content_ = fixedWidthBinNew(static_cast<int>(designsystem::kPopupWidth));
    gtk_container_add(GTK_CONTAINER(window_), content_);
    gtk_widget_show(content_);
    g_signal_connect(window_, "map", G_CALLBACK(onMap), this);
    g_signal_connect(content_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    // Closing hides the window instead of destroying it, so window_ stays valid and present() can
    // show it again.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    rebuild();
}

PopupViewController::~PopupViewController() {
    // The queued callback holds a plain pointer to this object, so it must go before anything else
    // does.
    if (idleSource_) g_source_remove(idleSource_);
    if (window_) gtk_widget_destroy(window_);
    renderer_.reset();
}

void PopupViewController::present() {
    viewState_->send(Store::action::PopupWillShow{});
    if (!window_) {
        viewState_->popupDidAppear();
        return;
    }
    // Draws the state left by PopupWillShow before the window appears, and drops the idle redraw
    // that this action may have queued.
    flush();
    gtk_window_present(GTK_WINDOW(window_));
}

void PopupViewController::dismissPopover() {
    if (window_) gtk_widget_hide(window_);
}

const designsystem::Node& PopupViewController::tree() {
    if (dirty_) {
        PopupViewInputs inputs = PopupViewInputs::from(*viewState_);
        inputs.locale = locale_;
        tree_ = popupView(inputs, actions_);
        dirty_ = false;
    }
    return tree_;
}

void PopupViewController::viewStateChanged() {
    // Three changes in a row set the flag three times but add a single idle source, as idleSource_
    // is nonzero after the first.
    dirty_ = true;
    // A new store state changes many values at once: draw once, when GTK is idle.
    if (window_ && !idleSource_) idleSource_ = g_idle_add(onIdle, this);
}

gboolean PopupViewController::onIdle(gpointer self) {
    auto* controller = static_cast<PopupViewController*>(self);
    // Cleared first, so a change during rebuild() can queue a new callback and the destructor does
    // not remove a source that has already ended.
    controller->idleSource_ = 0;
    controller->rebuild();
    return G_SOURCE_REMOVE;
}

void PopupViewController::flush() {
    if (idleSource_) {
        g_source_remove(idleSource_);
        idleSource_ = 0;
    }
    if (window_) rebuild();
}

void PopupViewController::rebuild() {
    GtkWidget* root = renderer_->render(tree());
    // The renderer returns the same root widget each time, so it is added on the first call only.
    if (gtk_widget_get_parent(root) != content_) gtk_container_add(GTK_CONTAINER(content_), root);
}

void PopupViewController::onMap(GtkWidget*, gpointer self) {
    static_cast<PopupViewController*>(self)->viewState_->popupDidAppear();
}

void PopupViewController::onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self) {
    static_cast<PopupViewController*>(self)->layoutDone();
}

void PopupViewController::layoutDone() {
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height_for_width(content_, static_cast<int>(designsystem::kPopupWidth), &minimum,
                                              &natural);
    // An empty result leaves the window alone. Resizing can bring another allocation and so
    // another call here, which is why the new size is stored first.
    if (auto next = preferredSizeAfterLayout(preferredSize_, designsystem::kPopupWidth, natural)) {
        preferredSize_ = *next;
        gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(next->width), static_cast<int>(next->height));
    }
}

}  // namespace tessiva::extension::gtk
