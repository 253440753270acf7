#pragma once

#include <memory>

#include "extension/host/EngineBuilds.h"
#include "extension/host/SafariApp.h"
#include "extension/popup/effects/EffectRunning.h"

namespace tessiva::extension {

// Reloads the page in front of the user once a switch of the popup has taken effect, so
// that the page shows what the switch means: without the site's rules after a pause,
// with them after a resume. The site switch takes effect with the next build of the
// advanced rules, which the main application makes after the user rules changed; the
// global switch at once. Every other effect passes through unchanged.
class PageReloadAfterSwitch final : public EffectRunning {
public:
    // A build that has not come by then is taken as lost: the page reloads anyway.
    static constexpr runtime::Clock::Duration kBuildLimit = std::chrono::seconds(30);

    struct Dependencies {
        std::shared_ptr<EffectRunning> runner;
        std::shared_ptr<SafariApp> safariApp;
        std::shared_ptr<EngineBuilds> builds;
        // Where a reload waits for its build.
        runtime::Executor executor;
        runtime::Clock::Duration buildLimit = kBuildLimit;
    };

    explicit PageReloadAfterSwitch(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    runtime::Task<std::optional<Store::Action>> run(Store::Effect effect) override;
    std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle handle,
                                                    Store::CancellationCategory category) override {
        return deps_.runner->registerTask(std::move(handle), category);
    }

private:
    runtime::Task<std::shared_ptr<SafariPage>> pageInFront();
    Dependencies deps_;
};

}  // namespace tessiva::extension
