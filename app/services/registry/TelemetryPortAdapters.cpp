#include "app/services/registry/TelemetryPortAdapters.h"

namespace tessiva::app::services {
namespace {

TelemetryEvents::Event toSenderEvent(const telemetry::Event& event) {
    if (const auto* page = std::get_if<telemetry::Pageview>(&event))
        return TelemetryEvents::Pageview{page->name, page->refName};
    const auto& custom = std::get<telemetry::CustomEvent>(event);
    return TelemetryEvents::CustomEvent{custom.name, custom.refName, custom.action, custom.label};
}

ABTestOption toPortOption(ABTests::TestOption option) {
    switch (option) {
        case ABTests::TestOption::optA: return ABTestOption::optA;
        case ABTests::TestOption::optB: return ABTestOption::optB;
        case ABTests::TestOption::notInTest: break;
    }
    return ABTestOption::notInTest;
}

ABTestAssignments toAssignments(const ABTests::Tests& tests) {
    ABTestAssignments out;
    for (const auto& [experiment, option] : tests) out.emplace_back(ABTests::text(experiment), toPortOption(option));
    return out;
}

}  // namespace

runtime::Task<void> SupportTelemetrySender::sendEvent(telemetry::Event event) {
    runtime::Task<void> work = telemetry_->sendEvent(toSenderEvent(event));
    co_await std::move(work);
}

// The storage locks and reads files: off the caller's executor.
runtime::Task<ABTestAssignments> StoredABTests::allTests() {
    auto storage = storage_;
    co_return co_await runtime::offload<ABTestAssignments>([storage] { return toAssignments(storage->allTests()); });
}

runtime::Task<ABTestAssignments> StoredABTests::loadDevConfigOverrides() {
    auto storage = storage_;
    co_return co_await runtime::offload<ABTestAssignments>(
        [storage] { return toAssignments(storage->loadDevConfigOverrides()); });
}

}  // namespace tessiva::app::services
