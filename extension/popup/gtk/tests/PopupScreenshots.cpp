/*
 * Renders popup layouts through the GTK tree renderer and writes a PNG picture of each layout and
 * appearance pair: five layouts by four looks give 20 files, such as "domain-light.png". For each
 * layout the widget tree is built once from fixed inputs and placed in an offscreen window. The
 * looks are then applied in turn to that same tree, which is measured, sized, drawn and saved
 * again for each. Sample pixels are compared with the design system's colours, so a wrong
 * background or main button fill fails the test without anyone opening the pictures.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "extension/popup/gtk/FixedWidthBin.h"
#include "extension/popup/gtk/PopupViewController.h"
#include "extension/popup/gtk/tests/GtkTestSupport.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "shared/windows/ApplicationShell.h"

namespace tessiva::extension::gtk {
namespace {

using namespace tessiva::extension::testing;
using namespace tessiva::extension::gtk::testing;
namespace ds = designsystem;

// Draws each layout under each appearance into "popup-screenshots/<layout>-<appearance>.png"
// in the working folder, for people to look at; checks solid fills where they must be.
TEST(PopupScreenshots, FiveLayoutsInEachAppearance) {
    // GTK needs a display to create widgets, so the test stops here when there is none.
    ASSERT_NE(gdk_display_get_default(), nullptr);
    const std::filesystem::path folder = std::filesystem::current_path() / "popup-screenshots";
    std::filesystem::create_directories(folder);

    struct Layout {
        const char* name;
        PopupLayout layout;
        InfoViewState state;
    };
    const Layout layouts[] = {
        {"domain", PopupLayout::domain, InfoViewState::base},
        {"not-running", PopupLayout::brakvelNotLaunched, InfoViewState::base},
        {"protection-off", PopupLayout::protectionIsDisabled, InfoViewState::loading},
        {"went-wrong", PopupLayout::somethingWentWrong, InfoViewState::error},
        {"setup", PopupLayout::onboardingWasntCompleted, InfoViewState::base},
    };
    struct Look {
        const char* name;
        const char* appearance;
    };
    const Look looks[] = {{"light", kAppearanceAqua},
                          {"dark", kAppearanceDarkAqua},
                          {"contrast", kAppearanceHighContrastAqua},
                          {"dark-contrast", kAppearanceHighContrastDarkAqua}};

    // One styles object serves every layout; its starting appearance is replaced by the first look
    // before anything is drawn.
    auto styles = std::make_shared<PopupStyles>(kAppearanceAqua);
    for (const Layout& layout : layouts) {
        TreeRenderer renderer([&] {});
        PopupViewInputs inputs;
        inputs.popupLayout = layout.layout;
        inputs.popupState = layout.state;
        // False for the "setup" row alone, so that the inputs agree with the layout being drawn.
        inputs.isOnboardingCompleted = layout.layout != PopupLayout::onboardingWasntCompleted;
        inputs.domain = "example.org";
        inputs.adsBlocked = 1234;
        inputs.trackersBlocked = 56;
        inputs.hasHealthCheckAttention = true;
        inputs.locale = "en_US";
        GtkWidget* root = renderer.render(popupView(inputs, {}));
        // Comes after render(), because the classes are read from the renderer that has just built
        // the tree.
        styles->loadControls(renderer.controlClasses().classes());

        GtkWidget* window = gtk_offscreen_window_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(window), "ds-popup");
        GtkWidget* bin = fixedWidthBinNew(320);
        gtk_container_add(GTK_CONTAINER(bin), root);
        gtk_container_add(GTK_CONTAINER(window), bin);
        gtk_widget_show_all(window);
        for (const Look& look : looks) {
            styles->setAppearanceName(look.appearance);
            // The new appearance has to be taken in before measuring, since the natural size
            // depends on the style in force.
            pumpGtk();
            GtkRequisition natural;
            gtk_widget_get_preferred_size(window, nullptr, &natural);
            GtkAllocation allocation{0, 0, natural.width, natural.height};
            // The window is given exactly its natural size, measured anew for each look, so the
            // picture fits the content.
            gtk_widget_size_allocate(window, &allocation);
            cairo_surface_t* image = snapshot(window);
            const auto file = folder / (std::string(layout.name) + "-" + look.name + ".png");
            ASSERT_EQ(cairo_surface_write_to_png(image, file.c_str()), CAIRO_STATUS_SUCCESS);
            // The popup's background fills the top-left corner.
            EXPECT_TRUE(near(pixel(image, 2, 2),
                             expected(ds::ColorRef::of(palette::TokenId::fillsBackgroundsPopupBackgroundDefault),
                                      look.appearance)))
                << file << " " << describe(pixel(image, 2, 2));
            if (layout.layout != PopupLayout::domain) {
                // The main button's fill, at its left edge inside the rounded corners.
                GtkWidget* button = firstOfType(root, GTK_TYPE_BUTTON);
                // Heights are known only after the allocation above. The last button 56 high wins;
                // if there is none, the first button in the tree is sampled.
                for (GtkWidget* widget : widgets(root)) {
                    if (GTK_IS_BUTTON(widget) && gtk_widget_get_allocated_height(widget) == 56) button = widget;
                }
                int x = 0, y = 0;
                // The point is 4 in from the button's left edge and 28 down, half of 56. It is
                // turned into window coordinates because the picture shows the whole window.
                gtk_widget_translate_coordinates(button, window, 4, 28, &x, &y);
                // The first state flag is false just for "protection-off", the one row in the
                // loading state.
                const ds::ColorRef fill = ds::resolveColor(ds::ColorRule::buttonBackground,
                                                           ds::StatefulColor::mainButtonBackground(),
                                                           {layout.state != InfoViewState::loading, false, false});
                EXPECT_TRUE(near(pixel(image, x, y), expected(fill, look.appearance)))
                    << file << " " << describe(pixel(image, x, y));
            }
            cairo_surface_destroy(image);
        }
        // Destroying a container destroys its children too, so the rendered tree is taken out
        // before the window goes.
        gtk_container_remove(GTK_CONTAINER(bin), root);
        gtk_widget_destroy(window);
    }
}

}  // namespace
}  // namespace tessiva::extension::gtk
