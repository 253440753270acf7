/*
 * Translates between the pages' telemetry types and those of the product's sender and A/B storage.
 * Events go outward: they are converted first, then the sender's task is awaited. Assignments come
 * inward: the storage is read and its result converted inside offloaded work.
 */
#include "app/services/registry/TelemetryPortAdapters.h"

namespace tessiva::app::services {
namespace {

TelemetryEvents::Event toSenderEvent(const telemetry::Event& event) {
    if (const auto* page = std::get_if<telemetry::Pageview>(&event))
        return TelemetryEvents::Pageview{page->name, page->refName};
    // Anything but a page view must be a custom event; if the variant gained another alternative,
    // this get would throw for it.
    const auto& custom = std::get<telemetry::CustomEvent>(event);
    return TelemetryEvents::CustomEvent{custom.name, custom.refName, custom.action, custom.label};
}

ABTestOption toPortOption(ABTests::TestOption option) {
    switch (option) {
        case ABTests::TestOption::optA: return ABTestOption::optA;
        case ABTests::TestOption::optB: return ABTestOption::optB;
        // Leaves the switch for the final return, which also turns a value outside the enum into
        // notInTest.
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

// The storage locks and reads files: off the caller's executor. The work is made before
// the co_await, so no capturing temporary lives in that expression.
runtime::Task<ABTestAssignments> StoredABTests::allTests() {
    // The lambda owns a copy of the shared pointer, so the storage stays alive during the read
    // even if this adapter is destroyed meanwhile.
    std::function<ABTestAssignments()> read = [storage = storage_] { return toAssignments(storage->allTests()); };
    runtime::Task<ABTestAssignments> work = runtime::offload<ABTestAssignments>(std::move(read));
    co_return co_await std::move(work);
}

runtime::Task<ABTestAssignments> StoredABTests::loadDevConfigOverrides() {
    // The conversion runs in the offloaded work too, so the caller's executor only receives the
    // finished list.
    std::function<ABTestAssignments()> read = [storage = storage_] {
        return toAssignments(storage->loadDevConfigOverrides());
    };
    runtime::Task<ABTestAssignments> work = runtime::offload<ABTestAssignments>(std::move(read));
    co_return co_await std::move(work);
}

}  // namespace tessiva::app::services
