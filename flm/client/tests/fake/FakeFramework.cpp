/*
 * Implements the framework's C functions in memory for tests. One global state, guarded by one
 * mutex, holds the scripted handlers, the call log, the counters and the sets of live records and
 * handles. An exported call logs its input and copies its handler under the lock, runs the handler
 * without it, and turns the answer into a record that counts as live until it is freed. The free
 * functions check these sets first, so wrong frees are counted instead of carried out.
 */
#include "flm/client/tests/fake/FakeFramework.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace tessiva::flm::fake {
namespace {

struct FakeHandle {
    int serial;
};

struct State {
    std::mutex mutex;
    CallHandler callHandler;
    InitHandler initHandler;
    DefaultConfigurationHandler defaultConfigurationHandler;
    FlmConstants constants{-100, -200, -300, 1};
    std::set<FlmResponse*> liveRecords;
    std::set<void*> liveHandles;
    Stats stats;
    std::vector<Call> calls;
    std::vector<std::string> initConfigurations;
};

State& state() {
    // Allocated once and not deleted, so calls made while the program exits still find a valid
    // state.
    static State* s = new State();
    return *s;
}

// Called without the state lock held (the handler runs test code).
FlmResponse* makeRecord(const Answer& answer) {
    if (answer.noRecord) return nullptr;
    auto* record = new FlmResponse{};
    record->is_error = answer.isError ? 1 : 0;
    record->result_kind = answer.kind;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A handle takes precedence over nullData and bytes, and it overrides the scripted kind.
    if (answer.handle) {
        auto* handle = new FakeHandle{++s.stats.handlesCreated};
        s.liveHandles.insert(handle);
        record->result_data = handle;
        record->result_kind = FLM_RESULT_KIND_HANDLE;
    } else if (answer.nullData) {
        // The size must not be 0 here, or the record would look like an ordinary empty answer: no
        // bytes give size 1, three bytes give size 3, both with a null pointer.
        record->result_size = answer.bytes.empty() ? 1 : answer.bytes.size();
    } else if (!answer.bytes.empty()) {
        // Allocated with malloc to match the free in flm_free_response. Empty bytes skip this
        // branch and leave a null pointer with size 0.
        record->result_data = std::malloc(answer.bytes.size());
        std::memcpy(record->result_data, answer.bytes.data(), answer.bytes.size());
        record->result_size = answer.bytes.size();
    }
    s.liveRecords.insert(record);
    ++s.stats.recordsAllocated;
    return record;
}

std::string copyRequest(const uint8_t* bytes, uint64_t length) {
    if (!bytes || length == 0) return {};
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

// The sets of live records and handles are kept, so anything handed out earlier can still be
// freed. Such a free counts in the new statistics: one old record freed after a reset makes
// recordsLive() -1.
void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.callHandler = nullptr;
    s.initHandler = nullptr;
    s.defaultConfigurationHandler = nullptr;
    s.constants = FlmConstants{-100, -200, -300, 1};
    s.stats = Stats{};
    s.calls.clear();
    s.initConfigurations.clear();
}

void setCallHandler(CallHandler handler) {
    std::lock_guard lock(state().mutex);
    state().callHandler = std::move(handler);
}

void setInitHandler(InitHandler handler) {
    std::lock_guard lock(state().mutex);
    state().initHandler = std::move(handler);
}

void setDefaultConfigurationHandler(DefaultConfigurationHandler handler) {
    std::lock_guard lock(state().mutex);
    state().defaultConfigurationHandler = std::move(handler);
}

void setConstants(FlmConstants constants) {
    std::lock_guard lock(state().mutex);
    state().constants = constants;
}

Stats stats() {
    std::lock_guard lock(state().mutex);
    return state().stats;
}

std::vector<Call> calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

std::vector<std::string> initConfigurations() {
    std::lock_guard lock(state().mutex);
    return state().initConfigurations;
}

}  // namespace tessiva::flm::fake

using namespace tessiva::flm::fake;

extern "C" {

FlmResponse* flm_default_configuration_protobuf(void) {
    DefaultConfigurationHandler handler;
    {
        std::lock_guard lock(state().mutex);
        // Copied so that it runs after the lock is released; makeRecord and the setters lock the
        // same mutex.
        handler = state().defaultConfigurationHandler;
    }
    return makeRecord(handler ? handler() : Answer{});
}

FlmResponse* flm_init_protobuf(const uint8_t* configuration, uint64_t length) {
    InitHandler handler;
    const std::string bytes = copyRequest(configuration, length);
    {
        std::lock_guard lock(state().mutex);
        handler = state().initHandler;
        // Logged before the handler runs, so attempts that are scripted to fail are recorded too.
        state().initConfigurations.push_back(bytes);
    }
    Answer answer;
    // Without a script, init succeeds with a new handle, where the other calls answer with empty
    // bytes.
    answer.handle = true;
    return makeRecord(handler ? handler(bytes) : answer);
}

FlmResponse* flm_call_protobuf(void* handle, int32_t method, const uint8_t* request, uint64_t length) {
    CallHandler handler;
    const std::string bytes = copyRequest(request, length);
    {
        std::lock_guard lock(state().mutex);
        handler = state().callHandler;
        // A call on an unknown or freed handle is counted but still logged and answered; the test
        // sees it in the statistics.
        if (!state().liveHandles.count(handle)) ++state().stats.callsOnDeadHandles;
        state().calls.push_back(Call{handle, method, bytes, request == nullptr});
    }
    return makeRecord(handler ? handler(method, bytes) : Answer{});
}

void flm_free_response(FlmResponse* response) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The pointer is looked up by value before anything is read through it, so a second free
    // touches no released memory. A null pointer is not in the set and counts as foreign too.
    if (!s.liveRecords.erase(response)) {
        ++s.stats.foreignFrees;
        return;
    }
    ++s.stats.recordsFreed;
    // In a handle record, result_data belongs to flm_free_handle, and freeing it here would end
    // the handle early.
    if (response->result_kind != FLM_RESULT_KIND_HANDLE) std::free(response->result_data);
    delete response;
}

void flm_free_handle(void* handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.liveHandles.erase(handle)) {
        ++s.stats.foreignHandleFrees;
        return;
    }
    ++s.stats.handlesFreed;
    delete static_cast<FakeHandle*>(handle);
}

FlmConstants flm_get_constants(void) {
    std::lock_guard lock(state().mutex);
    return state().constants;
}

}  // extern "C"
