#pragma once

// The C interface of the filter-list manager library (libtessiva_flm.so). Requests
// and answers are encoded messages of package filter_list_manager.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every answer. `result` holds `size` bytes, or the handle when `result_kind` is 1;
// `error` set means the bytes are an encoded BKOuterError. Give it back with
// flm_free_response exactly once.
typedef struct FlmResponse {
    uint64_t size;
    uint64_t capacity;
    void* result;
    uint8_t error;
    uint8_t result_kind;
} FlmResponse;

typedef struct FlmConstants {
    int32_t user_rules_id;
    int32_t custom_group_id;
    int32_t special_group_id;
    int32_t smallest_filter_id;
} FlmConstants;

FlmResponse* flm_default_configuration_protobuf(void);
FlmResponse* flm_init_protobuf(const uint8_t* configuration, size_t length);
FlmResponse* flm_call_protobuf(void* handle, int32_t method, const uint8_t* request, size_t length);
void flm_free_response(FlmResponse* response);
void flm_free_handle(void* handle);
FlmConstants flm_get_constants(void);

#ifdef __cplusplus
}
#endif
