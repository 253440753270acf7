#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "flm/schema/filter_list_manager.pb.h"

namespace tessiva::flm::library {

// A failure that travels back to the caller as the error record of the interface.
// Everything the library throws on purpose is one of these; anything else is
// turned into an `other` record at the C boundary.
class FlmError : public std::runtime_error {
public:
    explicit FlmError(filter_list_manager::BKOuterError record);
    const filter_list_manager::BKOuterError& record() const { return record_; }

private:
    filter_list_manager::BKOuterError record_;
};

// A connection to an address a list may not reach, refused before it was made.
class AddressRefused : public FlmError {
public:
    explicit AddressRefused(const std::string& url, const std::string& reason = "");
};

// The user's own address of a list leads elsewhere than to the addresses it had when the
// user chose it (`chosen`, none when it led to public addresses only then).
class OwnAddressRefused : public FlmError {
public:
    OwnAddressRefused(const std::string& url, const std::string& reason, const std::vector<std::string>& chosen);
};

namespace errors {
FlmError cannotOpenDatabase(const std::string& message);
FlmError notADatabase(const std::string& message);
FlmError databaseBusy(const std::string& message);
FlmError diskFull(const std::string& message);
FlmError entityNotFound(int64_t id, const std::string& message);
FlmError pathNotFound(const std::string& path, const std::string& message);
FlmError pathDenied(const std::string& path, const std::string& message);
FlmError pathExists(const std::string& path, const std::string& message);
FlmError timedOut(const std::string& message);
FlmError network(const std::string& message);
FlmError httpStatus(uint32_t status, const std::string& url);
FlmError bodyRecovery(const std::string& message);
FlmError notAFilter(const std::string& message);
FlmError parser(const std::string& message);
FlmError fieldEmpty(const std::string& field);
FlmError invalidConfiguration(const std::string& message);
FlmError other(const std::string& message);
}  // namespace errors

}  // namespace tessiva::flm::library
