/*
 * Checks the palette inside real GTK 3: first the CSS text against the token table, then the
 * colours that widgets look up and draw. A PaletteStyleProvider installs the named colours on the
 * default screen, and the tests read them back through a label's style context. Providers belong
 * to the whole screen, so each test removes what it installs before the next one runs. The tests
 * need a display.
 */
#include "extension/palette/Palette.h"
#include "extension/palette/gtk/PaletteCss.h"
#include "extension/palette/gtk/PaletteStyleProvider.h"
#include "shared/windows/ApplicationShell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// Fontconfig keeps its font caches until the process ends, by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tessiva::palette {
namespace {

// Handles what is already queued and returns; FALSE keeps the iteration from blocking when nothing
// is left.
void drainEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Comparing as hex text rounds each component to a byte, so small floating-point differences do
// not matter; alpha is not compared.
std::string hexOf(const GdkRGBA& color) { return hexText(Rgba{color.red, color.green, color.blue, color.alpha}); }

class PaletteGtk : public ::testing::Test {
protected:
    // gtk_init_check reports a missing display by its result, where gtk_init would end the
    // process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(PaletteGtk, CssNamesEveryTokenInTableOrder) {
    const std::string css = paletteCss(kAppearanceAqua);
    std::istringstream lines(css);
    std::string line;
    size_t index = 0;
    while (std::getline(lines, line)) {
        // Stops at a surplus line before tokenAt can index past the table; the check after the
        // loop catches missing lines.
        ASSERT_LT(index, kTokenCount);
        const auto& row = tokenRow(tokenAt(index));
        EXPECT_EQ(line, "@define-color " + std::string(row.name) + " " + std::string(row.light) + ";");
        ++index;
    }
    EXPECT_EQ(index, kTokenCount);
    // The loop covers the light column only; this line shows that another appearance name reaches
    // the CSS as well.
    EXPECT_NE(paletteCss(kAppearanceHighContrastDarkAqua).find(
                  "@define-color fillsBackgroundsRecentActivityRequestAllowlistedDefault #589968;\n"),
              std::string::npos);
}

TEST_F(PaletteGtk, CssOfEverySystemAppearanceLoadsAndReachesWidgets) {
    GtkWidget* label = gtk_label_new("probe");
    // A new widget has a floating reference. Sinking it makes the test the owner, so the unref at
    // the end frees the label.
    g_object_ref_sink(label);
    GtkStyleContext* context = gtk_widget_get_style_context(label);
    for (const std::string name : kSystemAppearanceNames) {
        // Lives for one pass of the loop, so each name's colours are gone from the screen before
        // the next provider is installed.
        PaletteStyleProvider provider(name);
        EXPECT_FALSE(provider.loadError().has_value()) << name << ": " << provider.loadError().value_or("");
        for (size_t i = 0; i < kTokenCount; ++i) {
            const TokenId id = tokenAt(i);
            const std::string token(tokenRow(id).name);
            GdkRGBA color;
            ASSERT_TRUE(gtk_style_context_lookup_color(context, token.c_str(), &color)) << token << " under " << name;
            // The expected text comes straight from the row, so this compares the whole path
            // through resolving, CSS and GTK's parser with the table.
            EXPECT_EQ(hexOf(color), tokenRow(id).text(appearanceVariant(name)))
                << token << " under " << name;
        }
    }
    g_object_unref(label);
}

// A few of the popup's colours drawn as a person would see them.
// Returns the card; `mainText` is its first line, drawn in the main text colour.
GtkWidget* sampleCard(GtkWidget** mainText) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "sample-card");
    const std::pair<const char*, const char*> rows[] = {
        {"Protection is on", "sample-main"},
        {"Ads and trackers are blocked on this website", "sample-description"},
        {"Attention link", "sample-attention"},
    };
    for (const auto& [text, styleClass] : rows) {
        GtkWidget* label = gtk_label_new(text);
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_style_context_add_class(gtk_widget_get_style_context(label), styleClass);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        // Set for the first label only, which is why the caller must pass a pointer to null.
        if (!*mainText) *mainText = label;
    }
    GtkWidget* button = gtk_label_new("Main button");
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "sample-button");
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    return box;
}

// The @ names are defined by the palette's provider, not here, so these rules follow whichever
// appearance it has loaded.
constexpr const char* kSampleCss = R"(
.sample-card { background-color: @fillsBackgroundsPopupBackgroundDefault; padding: 16px; }
.sample-main { color: @textMainTextMainDefault; font-size: 15px; font-weight: bold; }
.sample-description { color: @textDescriptionDescriptionDefault; }
.sample-attention { color: @textLinksAttentionLinkDefault; }
.sample-button { background-color: @fillsButtonsMainButtonDefault; color: @textButtonsPrimaryDefault;
                 padding: 8px 16px; border-radius: 8px; }
)";

// Pending events are handled first so that the window has its size and its current style before it
// is measured and drawn. The PNG goes to the working directory.
void saveScreenshot(GtkWidget* window, const std::string& file) {
    drainEvents();
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    const auto path = std::filesystem::current_path() / file;
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
    cairo_surface_destroy(surface);
}

TEST_F(PaletteGtk, StyledLabelFollowsTheAppearance) {
    PaletteStyleProvider palette(kAppearanceAqua);
    GtkCssProvider* sample = gtk_css_provider_new();
    ASSERT_TRUE(gtk_css_provider_load_from_data(sample, kSampleCss, -1, nullptr));
    // One step above the palette's priority, so the sample rules win where both style the same
    // property.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(sample),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

    // An offscreen window is laid out and drawn like any other but does not appear on the desktop.
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* probe = nullptr;
    gtk_container_add(GTK_CONTAINER(window), sampleCard(&probe));
    gtk_widget_show_all(window);
    drainEvents();

    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &color);
    EXPECT_EQ(hexOf(color), "#3D3D3D");
    saveScreenshot(window, "palette-aqua.png");

    // The widgets and the sample CSS stay as they are; only the palette reloads, so a changed
    // label colour proves that existing widgets follow.
    palette.setAppearance(kAppearanceDarkAqua);
    EXPECT_EQ(palette.appearanceName(), kAppearanceDarkAqua);
    EXPECT_FALSE(palette.loadError().has_value());
    // Lets GTK restyle the label before its colour is read again.
    drainEvents();
    gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &color);
    EXPECT_EQ(hexOf(color), "#E4E4E4");
    saveScreenshot(window, "palette-darkaqua.png");

    // The window goes before the sample provider is removed; the palette was declared first, so it
    // is removed last, when the test returns.
    gtk_widget_destroy(window);
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(sample));
    g_object_unref(sample);
}

TEST_F(PaletteGtk, RemovingTheProviderTakesTheColoursAway) {
    GtkWidget* label = gtk_label_new("probe");
    g_object_ref_sink(label);
    GtkStyleContext* context = gtk_widget_get_style_context(label);
    GdkRGBA color;
    {
        // The inner scope ends the provider's life before the second lookup, which must then fail.
        // That also shows no earlier test left a palette on the screen.
        PaletteStyleProvider palette(kAppearanceAqua);
        EXPECT_TRUE(gtk_style_context_lookup_color(context, "textMainTextMainDefault", &color));
    }
    EXPECT_FALSE(gtk_style_context_lookup_color(context, "textMainTextMainDefault", &color));
    g_object_unref(label);
}

}  // namespace
}  // namespace tessiva::palette
