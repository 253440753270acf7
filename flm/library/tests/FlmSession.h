/*
 * Lets a test use the library across its C boundary. Requests are encoded to bytes and passed with
 * a method number; the answering record is copied into a CallResult and freed at once. A session
 * must be opened before calls are made, and it keeps the handle until it is closed or destroyed.
 * Unexpected outcomes are reported as test failures that do not stop the test, so callers get a
 * default value and go on.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "flm/schema/FrameworkInterface.h"
#include "flm/schema/Codec.h"

namespace tessiva::flm::library::testing {

namespace pb = ::filter_list_manager;

// Drives the shared library through its C functions, as the client does.
struct CallResult {
    // Holds the record's bytes for an answer and for an error alike.
    std::string bytes;
    std::optional<pb::BKOuterError> error;
};

// Takes over the record: the bytes are copied out first, because freeing it ends their life. A
// null record fails the test and returns an empty result.
inline CallResult takeRecord(FlmResponse* record) {
    CallResult out;
    if (!record) {
        ADD_FAILURE() << "null record";
        return out;
    }
    out.bytes.assign(static_cast<const char*>(record->result_data), record->result_size);
    if (record->is_error) {
        out.error = ::tessiva::flm::decode<pb::BKOuterError>(out.bytes);
        if (!out.error) ADD_FAILURE() << "undecodable error record";
    }
    flm_free_response(record);
    return out;
}

class FlmSession {
public:
    // nullopt on success; the error record otherwise.
    std::optional<pb::BKOuterError> open(const pb::Configuration& config) {
        const std::string bytes = ::tessiva::flm::encode(config);
        FlmResponse* record = flm_init_protobuf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // With kind 1 the data pointer is the handle itself, not encoded bytes, so it must not go
        // through takeRecord. Freeing the record leaves the handle alive until close().
        if (record && !record->is_error && record->result_kind == 1) {
            handle_ = record->result_data;
            flm_free_response(record);
            return std::nullopt;
        }
        auto result = takeRecord(record);
        // A record that is neither a handle nor a readable error still must not look like success,
        // so an empty error is returned.
        return result.error ? result.error : std::optional<pb::BKOuterError>(pb::BKOuterError());
    }
    ~FlmSession() { close(); }
    // Clearing the handle makes a second call harmless, such as the destructor's after an explicit
    // close.
    void close() {
        if (handle_) flm_free_handle(handle_);
        handle_ = nullptr;
    }
    void* handle() const { return handle_; }

    CallResult raw(int method, const google::protobuf::MessageLite& request) {
        const std::string bytes = ::tessiva::flm::encode(request);
        return takeRecord(flm_call_protobuf(handle_, method, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }

    // The decoded answer; fails the test on an error record.
    template <class Response>
    Response call(int method, const google::protobuf::MessageLite& request) {
        auto result = raw(method, request);
        if (result.error) ADD_FAILURE() << "method " << method << " failed: " << result.error->message();
        auto decoded = ::tessiva::flm::decode<Response>(result.bytes);
        if (!decoded) ADD_FAILURE() << "undecodable answer to method " << method;
        return decoded.value_or(Response());
    }

    // The error record of a call that must fail.
    pb::BKOuterError failure(int method, const google::protobuf::MessageLite& request) {
        auto result = raw(method, request);
        if (!result.error) ADD_FAILURE() << "method " << method << " succeeded";
        return result.error.value_or(pb::BKOuterError());
    }

private:
    void* handle_ = nullptr;
};

// Method ids of the interface.
enum Method : int {
    // These numbers cross the C boundary as plain ints, so changing one would call a different
    // method.
    kInstallCustomFilterList = 0,
    kEnableFilterLists = 1,
    kInstallFilterLists = 2,
    kDeleteCustomFilterLists = 3,
    kGetFullFilterListById = 4,
    kGetStoredFiltersMetadata = 5,
    kGetStoredFilterMetadataById = 6,
    kSaveCustomFilterRules = 7,
    kSaveDisabledRules = 8,
    kUpdateFilters = 9,
    kForceUpdateFiltersByIds = 10,
    kUpdateFiltersByIds = 11,
    kFetchFilterListMetadata = 12,
    kFetchFilterListMetadataWithBody = 13,
    kLiftUpDatabase = 14,
    kGetAllTags = 15,
    kGetAllGroups = 16,
    kChangeLocale = 17,
    kPullMetadata = 18,
    kUpdateCustomFilterMetadata = 19,
    kGetDatabasePath = 20,
    kGetDatabaseVersion = 21,
    kInstallCustomFilterFromString = 22,
    kGetActiveRules = 23,
    kGetActiveRulesRaw = 24,
    kGetFilterRulesAsStrings = 25,
    kSaveRulesToFileBlob = 26,
    kGetDisabledRules = 27,
    kSetProxyMode = 28,
    kGetRulesCount = 29,
};

}  // namespace tessiva::flm::library::testing
