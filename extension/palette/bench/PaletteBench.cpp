/*
 * Measures the palette from a cold first read to the CSS for the whole table. The first-read
 * benchmark is registered ahead of the others because they read colours too and would leave some
 * already built.
 */
#include "extension/palette/HexColor.h"
#include "extension/palette/Palette.h"
#include "extension/palette/gtk/PaletteCss.h"
#include "shared/windows/ApplicationShell.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tessiva::palette {
namespace {

// Every colour is cold exactly once per process: one pass over all 586 accessors.
void BM_FirstReadOfEveryColour(benchmark::State& state) {
    for (auto _ : state) {
        for (size_t i = 0; i < kTokenCount; ++i) {
            benchmark::DoNotOptimize(&uiColor(tokenAt(i)));
            benchmark::DoNotOptimize(&nativeColor(tokenAt(i)));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTokenCount * 2));
}
// Held to one iteration, since a second pass would find every colour built and measure plain
// reads.
BENCHMARK(BM_FirstReadOfEveryColour)->Iterations(1);

void BM_SteadyStateRead(benchmark::State& state) {
    // Builds the colour before the timed loop, leaving only the accessor's repeat call to be
    // measured.
    benchmark::DoNotOptimize(&ui::textMainTextMainDefault());
    for (auto _ : state) benchmark::DoNotOptimize(&ui::textMainTextMainDefault());
}
BENCHMARK(BM_SteadyStateRead);

void BM_ResolveOneTokenForNineNames(benchmark::State& state) {
    std::vector<std::string> names(kSystemAppearanceNames.begin(), kSystemAppearanceNames.end());
    // The ninth name is no system name, so it takes the search for "dark" instead of an exact
    // match.
    names.push_back("Adwaita-dark");
    const UiColor& color = ui::textMainTextMainDefault();
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(color.resolve(name));
    }
    // The 9 is the eight system names plus the one added above; it has to follow any change to the
    // list.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 9));
}
BENCHMARK(BM_ResolveOneTokenForNineNames);

void BM_HexText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(colorFromHex("#3D3D3D"));
}
BENCHMARK(BM_HexText);

void BM_CssForAllTokens(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(paletteCss(kAppearanceDarkAqua));
}
BENCHMARK(BM_CssForAllTokens);

}  // namespace
}  // namespace tessiva::palette
