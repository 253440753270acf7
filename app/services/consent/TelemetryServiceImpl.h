#pragma once

#include <memory>

#include "app/services/common/ServiceReply.h"
#include "app/services/ports/TelemetryPorts.h"

namespace tessiva::app::services {

inline constexpr std::size_t kTelemetryTextCharacters = 512;

// The first `limit` user-perceived characters of a text the page sent.
std::string cutToCharacters(const std::string& utf8, std::size_t limit);

// Page views and events of the pages, and the active A/B options.
class TelemetryServiceImpl final : public ui::TelemetryService {
public:
    TelemetryServiceImpl(std::shared_ptr<ABTestsStorage> abTestsStorage, std::shared_ptr<TelemetrySender> sender,
                         runtime::Executor executor);

    void recordEvent(const ui::TelemetryEvent& request, ReplyCallback<ui::EmptyValue> reply) override;
    void getActiveABTests(const ui::EmptyValue&, ReplyCallback<ui::ActiveABTests> reply) override;

private:
    runtime::Task<ui::EmptyValue> send(telemetry::Event event);
    runtime::Task<ui::ActiveABTests> activeTests();

    std::shared_ptr<ABTestsStorage> abTestsStorage_;
    std::shared_ptr<TelemetrySender> sender_;
    runtime::Executor executor_;
};

}  // namespace tessiva::app::services
