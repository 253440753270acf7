#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "shared/errors/Error.h"

#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm {

// The kind of a framework failure, with its details.
struct BKOuterErrorVariant {
    enum class Kind {
        EntityNotFound,
        PathNotFound,
        PathHasDeniedPermission,
        PathAlreadyExists,
        HttpStrict200Response,
        FieldIsEmpty,
        InvalidConfiguration,
        CannotOpenDatabase,
        NotADatabase,
        DiskFull,
        TimedOut,
        HttpClientNetworkError,
        HttpClientBodyRecoveryFailed,
        FilterContentIsLikelyNotAFilter,
        FilterParserError,
        DatabaseBusy,
        Mutex,
        Other,
    };

    Kind kind = Kind::Other;
    int64_t entityId = 0;     // EntityNotFound
    uint32_t statusCode = 0;  // HttpStrict200Response
    // The path (the three path kinds), the URL (HttpStrict200Response), the field
    // name (FieldIsEmpty) or the text (InvalidConfiguration).
    std::string detail;

    bool operator==(const BKOuterErrorVariant&) const = default;
};

const char* kindName(BKOuterErrorVariant::Kind kind);

// One failure reported by the framework: its text and its kind.
// Its description is the framework's text, nothing more.
class BKOuterError : public Error {
public:
    BKOuterError(std::string message, BKOuterErrorVariant variant)
        : Error(message), message_(std::move(message)), variant_(std::move(variant)) {}

    const std::string& message() const { return message_; }
    const BKOuterErrorVariant& variant() const { return variant_; }

    // From a decoded error record (mapOuterErrorVariant first).
    static BKOuterError fromRecord(filter_list_manager::BKOuterError record);

private:
    std::string message_;
    BKOuterErrorVariant variant_;
};

inline constexpr const char* kErrorVariantIsNil = "Error variant is nil";

// The kind named by the record; a record without a kind becomes Other and its text is
// replaced by "Error variant is nil".
BKOuterErrorVariant mapOuterErrorVariant(filter_list_manager::BKOuterError& record);

// Failures of the facade itself, not reported by the framework.
enum class FLMFacadeError { objectIsNotInited, noDataOnResponse, rustResponseAsNullptr };

class FLMFacadeException : public Error {
public:
    explicit FLMFacadeException(FLMFacadeError error);
    FLMFacadeError error() const { return error_; }

private:
    FLMFacadeError error_;
};

}  // namespace tessiva::flm
