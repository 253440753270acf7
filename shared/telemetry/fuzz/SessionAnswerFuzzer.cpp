// The session-start answer comes from the network: any bytes give versions or an error.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "shared/telemetry/TelemetryModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto answer = tessiva::telemetry::StartSessionResponse::parse(
            std::string(reinterpret_cast<const char*>(data), size));
        for (const auto& entry : answer.versions) (void)entry.second.option();
    } catch (const std::exception&) {
    }
    return 0;
}
