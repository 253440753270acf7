/*
 * Turns error records from the framework into C++ exceptions and gives the facade's own failures
 * their texts. A decoded record goes through mapOuterErrorVariant, which picks the kind and copies
 * the details that belong to it; fromRecord then joins that variant with the record's message. The
 * mapping may rewrite the message, so it has to run before the message is read. Facade failures
 * take a separate path, in which the exception's text is derived from its enum value.
 */
#include "flm/client/FLMErrors.h"

namespace tessiva::flm {

namespace pb = filter_list_manager;
using Kind = BKOuterErrorVariant::Kind;

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. The return after it covers values outside the enumerators. The names are string literals,
// so the pointer stays valid and is not to be freed.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::EntityNotFound: return "EntityNotFound";
        case Kind::PathNotFound: return "PathNotFound";
        case Kind::PathHasDeniedPermission: return "PathHasDeniedPermission";
        case Kind::PathAlreadyExists: return "PathAlreadyExists";
        case Kind::HttpStrict200Response: return "HttpStrict200Response";
        case Kind::FieldIsEmpty: return "FieldIsEmpty";
        case Kind::InvalidConfiguration: return "InvalidConfiguration";
        case Kind::CannotOpenDatabase: return "CannotOpenDatabase";
        case Kind::NotADatabase: return "NotADatabase";
        case Kind::DiskFull: return "DiskFull";
        case Kind::TimedOut: return "TimedOut";
        case Kind::HttpClientNetworkError: return "HttpClientNetworkError";
        case Kind::HttpClientBodyRecoveryFailed: return "HttpClientBodyRecoveryFailed";
        case Kind::FilterContentIsLikelyNotAFilter: return "FilterContentIsLikelyNotAFilter";
        case Kind::FilterParserError: return "FilterParserError";
        case Kind::DatabaseBusy: return "DatabaseBusy";
        case Kind::Mutex: return "Mutex";
        case Kind::Other: return "Other";
    }
    return "Other";
}

// Fields that do not belong to the chosen kind keep their defaults. A strict-200 failure with
// status 404, for example, gives statusCode 404, the URL in detail and entityId 0. The record is
// taken by mutable reference because the last case changes its message.
BKOuterErrorVariant mapOuterErrorVariant(pb::BKOuterError& record) {
    BKOuterErrorVariant v;
    switch (record.error_case()) {
        case pb::BKOuterError::kCannotOpenDatabase: v.kind = Kind::CannotOpenDatabase; break;
        case pb::BKOuterError::kNotADatabase: v.kind = Kind::NotADatabase; break;
        case pb::BKOuterError::kDatabaseBusy: v.kind = Kind::DatabaseBusy; break;
        case pb::BKOuterError::kDiskFull: v.kind = Kind::DiskFull; break;
        case pb::BKOuterError::kEntityNotFound:
            v.kind = Kind::EntityNotFound;
            v.entityId = record.entity_not_found().entity_id();
            break;
        case pb::BKOuterError::kPathNotFound:
            v.kind = Kind::PathNotFound;
            v.detail = record.path_not_found().path();
            break;
        case pb::BKOuterError::kPathHasDeniedPermission:
            v.kind = Kind::PathHasDeniedPermission;
            v.detail = record.path_has_denied_permission().path();
            break;
        case pb::BKOuterError::kPathAlreadyExists:
            v.kind = Kind::PathAlreadyExists;
            v.detail = record.path_already_exists().path();
            break;
        case pb::BKOuterError::kTimedOut: v.kind = Kind::TimedOut; break;
        case pb::BKOuterError::kHttpClientNetworkError: v.kind = Kind::HttpClientNetworkError; break;
        case pb::BKOuterError::kHttpStrict200Response:
            v.kind = Kind::HttpStrict200Response;
            v.statusCode = record.http_strict_200_response().status_code();
            v.detail = record.http_strict_200_response().url();
            break;
        case pb::BKOuterError::kHttpClientBodyRecoveryFailed: v.kind = Kind::HttpClientBodyRecoveryFailed; break;
        case pb::BKOuterError::kFilterContentIsLikelyNotAFilter: v.kind = Kind::FilterContentIsLikelyNotAFilter; break;
        case pb::BKOuterError::kFilterParserError: v.kind = Kind::FilterParserError; break;
        case pb::BKOuterError::kFieldIsEmpty:
            v.kind = Kind::FieldIsEmpty;
            v.detail = record.field_is_empty().field_name();
            break;
        case pb::BKOuterError::kMutex: v.kind = Kind::Mutex; break;
        case pb::BKOuterError::kInvalidConfiguration:
            v.kind = Kind::InvalidConfiguration;
            v.detail = record.invalid_configuration().msg();
            break;
        case pb::BKOuterError::kOther: v.kind = Kind::Other; break;
        // Protobuf reports this case when no member of the oneof is set. That also happens when
        // the sender uses a kind this schema does not know, because unknown fields do not select a
        // member. The original message is lost here.
        case pb::BKOuterError::ERROR_NOT_SET:
            v.kind = Kind::Other;
            record.set_message(kErrorVariantIsNil);
            break;
    }
    return v;
}

BKOuterError BKOuterError::fromRecord(pb::BKOuterError record) {
    // Kept as a statement of its own: as a constructor argument next to record.message() it would
    // have no guaranteed order, and the old message could be read before the mapping replaced it.
    BKOuterErrorVariant variant = mapOuterErrorVariant(record);
    return BKOuterError(record.message(), std::move(variant));
}

namespace {

std::string facadeErrorText(FLMFacadeError error) {
    switch (error) {
        case FLMFacadeError::objectIsNotInited: return "The filter-list manager is not initialised";
        case FLMFacadeError::noDataOnResponse: return "The filter-list manager answered without data";
        case FLMFacadeError::rustResponseAsNullptr: return "The filter-list manager returned no response";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "Filter-list manager facade error";
}

}  // namespace

// The base class receives the readable text, while error_ keeps the enum value so that callers can
// tell the cases apart without comparing strings.
FLMFacadeException::FLMFacadeException(FLMFacadeError error) : Error(facadeErrorText(error)), error_(error) {}

}  // namespace tessiva::flm
