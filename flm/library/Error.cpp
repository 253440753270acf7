/*
 * Builds the exceptions this library throws: an FlmError carries a BKOuterError record whose
 * filled-in detail tells callers the kind of failure, next to a readable message. The functions in
 * errors create and return such an exception without throwing it; the caller writes the throw.
 * They start from withMessage, mark one kind and move the record into the FlmError. The two
 * address refusals are subclasses made from a network error, so code that handles FlmError sees
 * them as that kind.
 */
#include "flm/library/Error.h"

#include <utility>

namespace tessiva::flm::library {

namespace {
filter_list_manager::BKOuterError withMessage(const std::string& message) {
    filter_list_manager::BKOuterError record;
    record.set_message(message);
    return record;
}
}  // namespace

// The base is built before record_, so the message is copied out while record is still whole, and
// the move afterwards takes nothing that is still needed.
FlmError::FlmError(filter_list_manager::BKOuterError record)
    : std::runtime_error(record.message()), record_(std::move(record)) {}

AddressRefused::AddressRefused(const std::string& url, const std::string& reason)
    : FlmError(errors::network("Refused to connect to a loopback, private or link-local address (" + url +
                               (reason.empty() ? "" : ": " + reason) +
                               "): only the user may add a list from this computer or its network")) {}

// The message is composed in a lambda called on the spot because the base class needs it before
// the constructor body runs. chosen holds the local addresses allowed for the list: two entries
// are joined as "first, second", and an empty list gives the wording about public addresses.
OwnAddressRefused::OwnAddressRefused(const std::string& url, const std::string& reason,
                                     const std::vector<std::string>& chosen)
    : FlmError(errors::network([&] {
          std::string addresses;
          for (const auto& address : chosen) addresses += (addresses.empty() ? "" : ", ") + address;
          return "Refused to connect to " + url + (reason.empty() ? "" : " (" + reason + ")") +
                 ": when the list was chosen it led " +
                 (chosen.empty() ? "to public addresses only" : "to " + addresses + " on this computer or its network") +
                 ", and it may reach no other address there";
      }())) {}

namespace errors {

FlmError cannotOpenDatabase(const std::string& message) {
    auto r = withMessage(message);
    // Calling a protobuf mutable_ accessor marks the sub-message as present, so this line sets the
    // error kind though its result is unused.
    r.mutable_cannot_open_database();
    return FlmError(std::move(r));
}
FlmError notADatabase(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_not_a_database();
    return FlmError(std::move(r));
}
FlmError databaseBusy(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_database_busy();
    return FlmError(std::move(r));
}
FlmError diskFull(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_disk_full();
    return FlmError(std::move(r));
}
FlmError entityNotFound(int64_t id, const std::string& message) {
    auto r = withMessage(message);
    r.mutable_entity_not_found()->set_entity_id(id);
    return FlmError(std::move(r));
}
FlmError pathNotFound(const std::string& path, const std::string& message) {
    auto r = withMessage(message);
    r.mutable_path_not_found()->set_path(path);
    return FlmError(std::move(r));
}
FlmError pathDenied(const std::string& path, const std::string& message) {
    auto r = withMessage(message);
    r.mutable_path_has_denied_permission()->set_path(path);
    return FlmError(std::move(r));
}
FlmError pathExists(const std::string& path, const std::string& message) {
    auto r = withMessage(message);
    r.mutable_path_already_exists()->set_path(path);
    return FlmError(std::move(r));
}
FlmError timedOut(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_timed_out();
    return FlmError(std::move(r));
}
FlmError network(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_http_client_network_error();
    return FlmError(std::move(r));
}
// Takes the status, not a message, and builds the text itself; status and URL also go into the
// record, so callers needn't parse them out.
FlmError httpStatus(uint32_t status, const std::string& url) {
    auto r = withMessage("HTTP status " + std::to_string(status) + " for " + url);
    auto* detail = r.mutable_http_strict_200_response();
    detail->set_status_code(status);
    detail->set_url(url);
    return FlmError(std::move(r));
}
FlmError bodyRecovery(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_http_client_body_recovery_failed();
    return FlmError(std::move(r));
}
FlmError notAFilter(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_filter_content_is_likely_not_a_filter();
    return FlmError(std::move(r));
}
FlmError parser(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_filter_parser_error();
    return FlmError(std::move(r));
}
FlmError fieldEmpty(const std::string& field) {
    auto r = withMessage("Field is empty: " + field);
    r.mutable_field_is_empty()->set_field_name(field);
    return FlmError(std::move(r));
}
// This kind has a text field of its own, so the message is stored twice, in the record and in the
// detail.
FlmError invalidConfiguration(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_invalid_configuration()->set_msg(message);
    return FlmError(std::move(r));
}
FlmError other(const std::string& message) {
    auto r = withMessage(message);
    r.mutable_other();
    return FlmError(std::move(r));
}

}  // namespace errors
}  // namespace tessiva::flm::library
