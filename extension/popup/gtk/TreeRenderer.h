#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extension/designsystem/ViewNode.h"
#include "extension/popup/gtk/DesignSystemCss.h"

namespace tessiva::extension::gtk {

// Draws a view tree as GTK widgets. A later tree of the same shape updates the widgets
// in place (texts, colours, states, actions), so a hovered or pressed button stays so;
// where the shape changes, only that part is made anew. GTK main thread only.
class TreeRenderer {
public:
    // `stylesChanged` runs when a control look appears that the CSS does not have yet.
    explicit TreeRenderer(std::function<void()> stylesChanged);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    // Makes or updates the widgets for `root`; gives the root widget (owned by the renderer
    // until the caller adds it to a container).
    GtkWidget* render(const designsystem::Node& root);
    GtkWidget* rootWidget() const;

    const ControlClassRegistry& controlClasses() const { return registry_; }

    // How many widgets the last render made anew (0: all updated in place).
    int widgetsMadeByLastRender() const { return made_; }

    struct Rendered;

private:
    std::unique_ptr<Rendered> build(const designsystem::Node& node, designsystem::NodeKind parent);
    void apply(Rendered& rendered, const designsystem::Node& node, designsystem::NodeKind parent);
    void update(Rendered& rendered, const designsystem::Node& node, designsystem::NodeKind parent);
    void setClasses(Rendered& rendered, std::vector<std::string> classes);

    std::function<void()> stylesChanged_;
    ControlClassRegistry registry_;
    std::unique_ptr<Rendered> root_;
    int made_ = 0;
};

}  // namespace tessiva::extension::gtk
