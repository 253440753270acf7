#pragma once

// The C interface of the filter-list manager framework: six functions whose requests
// and answers are encoded messages of package filter_list_manager. The client loads
// them from the framework's shared library; the framework library defines them.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An answer that the framework allocates and owns until flm_free_response.
typedef struct FlmResponse {
    uint64_t result_size;   // bytes at result_data
    uint64_t reserved;      // the framework's own; the client does not read it
    void* result_data;      // the encoded answer, or the handle after a successful init
    uint8_t is_error;       // nonzero: result_data holds an encoded BKOuterError
    uint8_t result_kind;    // FLM_RESULT_KIND_HANDLE: result_data is a handle (init only)
} FlmResponse;

enum { FLM_RESULT_KIND_BYTES = 0, FLM_RESULT_KIND_HANDLE = 1 };

// Identifiers whose meaning the framework fixes, returned by value.
typedef struct FlmConstants {
    int32_t user_rules_id;
    int32_t custom_group_id;
    int32_t special_group_id;
    int32_t smallest_filter_id;
} FlmConstants;

FlmResponse* flm_default_configuration_protobuf(void);
FlmResponse* flm_init_protobuf(const uint8_t* configuration, uint64_t length);
FlmResponse* flm_call_protobuf(void* handle, int32_t method, const uint8_t* request, uint64_t length);
void flm_free_response(FlmResponse* response);
void flm_free_handle(void* handle);
FlmConstants flm_get_constants(void);

#ifdef __cplusplus
}

static_assert(offsetof(FlmResponse, result_size) == 0);
static_assert(offsetof(FlmResponse, reserved) == 8);
static_assert(offsetof(FlmResponse, result_data) == 16);
static_assert(offsetof(FlmResponse, is_error) == 24);
static_assert(offsetof(FlmResponse, result_kind) == 25);
#endif
