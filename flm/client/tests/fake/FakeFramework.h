#pragma once

// A stand-in for the framework's shared library in unit tests: it exports the six
// flm_* functions, answers what each test scripts, and counts every record and
// handle it hands out and gets back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flm/schema/FrameworkInterface.h"

namespace tessiva::flm::fake {

struct Answer {
    bool noRecord = false;    // return a null pointer
    bool handle = false;      // a fresh handle in result_data, kind 1 (init)
    bool nullData = false;    // result_data null although result_size is not 0
    bool isError = false;
    uint8_t kind = FLM_RESULT_KIND_BYTES;
    std::string bytes;
};

struct Call {
    void* handle;
    int32_t method;
    std::string request;
    bool nullRequestPointer;
};

struct Stats {
    int recordsAllocated = 0;
    int recordsFreed = 0;
    int foreignFrees = 0;  // records freed twice or never handed out
    int handlesCreated = 0;
    int handlesFreed = 0;
    int foreignHandleFrees = 0;
    int callsOnDeadHandles = 0;
    int recordsLive() const { return recordsAllocated - recordsFreed; }
};

using CallHandler = std::function<Answer(int32_t method, const std::string& request)>;
using InitHandler = std::function<Answer(const std::string& configuration)>;
using DefaultConfigurationHandler = std::function<Answer()>;

// Back to the defaults: init gives a handle, the default configuration is empty, every
// call answers an empty response, the counters are zero.
void reset();
void setCallHandler(CallHandler handler);
void setInitHandler(InitHandler handler);
void setDefaultConfigurationHandler(DefaultConfigurationHandler handler);
void setConstants(FlmConstants constants);

Stats stats();
std::vector<Call> calls();
std::vector<std::string> initConfigurations();

}  // namespace tessiva::flm::fake
