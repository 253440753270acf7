// What one state change costs the popup, per layout: building the view tree, and building
// it plus updating the GTK widgets in place (this part runs only with a display, e.g.
// under scripts/with-display).

#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include "extension/popup/gtk/PopupStyles.h"
#include "extension/popup/gtk/TreeRenderer.h"
#include "extension/popup/views/PopupView.h"
#include "shared/windows/ApplicationShell.h"

namespace tessiva::extension {
namespace {

PopupViewInputs inputsFor(int layout, int64_t count) {
    PopupViewInputs inputs;
    inputs.popupLayout = static_cast<PopupLayout>(layout);
    inputs.isOnboardingCompleted = true;
    inputs.domain = "example.org";
    inputs.hasHealthCheckAttention = true;
    inputs.adsBlocked = count;
    inputs.trackersBlocked = count / 3;
    inputs.locale = "en_US";
    // Every step changes what is shown: the counters, and the panels' texts (base or error).
    inputs.popupState = count % 2 ? InfoViewState::error : InfoViewState::base;
    return inputs;
}

const char* layoutName(int layout) {
    static const char* names[] = {"domain", "notLaunched", "onboarding", "protectionOff", "wentWrong"};
    return names[layout];
}

void BM_BuildTree(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    state.SetLabel(layoutName(layout));
    int64_t count = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(popupView(inputsFor(layout, ++count), {}));
    }
}
BENCHMARK(BM_BuildTree)->DenseRange(0, 4);

void BM_BuildTreeAndUpdateGtk(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    state.SetLabel(layoutName(layout));
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display");
        return;
    }
    gtk::PopupStyles styles(kAppearanceAqua);
    gtk::TreeRenderer renderer([&] { styles.loadControls(renderer.controlClasses().classes()); });
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), renderer.render(popupView(inputsFor(layout, 1000), {})));
    gtk_widget_show_all(window);
    int64_t count = 1000;
    for (auto _ : state) {
        renderer.render(popupView(inputsFor(layout, ++count), {}));
        GtkRequisition natural;
        gtk_widget_get_preferred_size(window, nullptr, &natural);
        GtkAllocation allocation{0, 0, natural.width, natural.height};
        gtk_widget_size_allocate(window, &allocation);
    }
    gtk_widget_destroy(window);
}
BENCHMARK(BM_BuildTreeAndUpdateGtk)->DenseRange(0, 4);

}  // namespace
}  // namespace tessiva::extension
