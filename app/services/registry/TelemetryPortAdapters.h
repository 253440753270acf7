/*
 * Puts the product's telemetry sender and A/B storage behind the ports that the web-UI services
 * use. Both adapters share ownership of the object they wrap and hold no other state.
 */
#pragma once

#include <memory>

#include "app/services/ports/TelemetryPorts.h"
#include "app/support/telemetry/ABTests.h"
#include "app/support/telemetry/TelemetryService.h"

namespace tessiva::app::services {

// The pages' events through the product telemetry sender.
class SupportTelemetrySender final : public TelemetrySender {
public:
    // The pointer is used without a check when an event is sent, so it must not be null.
    explicit SupportTelemetrySender(std::shared_ptr<app::TelemetryServiceImpl> telemetry)
        : telemetry_(std::move(telemetry)) {}
    runtime::Task<void> sendEvent(telemetry::Event event) override;

private:
    std::shared_ptr<app::TelemetryServiceImpl> telemetry_;
};

// The stored A/B assignments, experiments named by their text.
class StoredABTests final : public ABTestsStorage {
public:
    // The storage must not be null either, as both reads go straight through it.
    explicit StoredABTests(std::shared_ptr<ABTests::StorageImpl> storage) : storage_(std::move(storage)) {}
    runtime::Task<ABTestAssignments> allTests() override;
    runtime::Task<ABTestAssignments> loadDevConfigOverrides() override;

private:
    std::shared_ptr<ABTests::StorageImpl> storage_;
};

}  // namespace tessiva::app::services
