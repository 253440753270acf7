// The six exported functions; everything else in the library is hidden.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "flm/library/Constants.h"
#include "flm/library/Error.h"
#include "flm/schema/FrameworkInterface.h"
#include "flm/library/Manager.h"
#include "flm/schema/Codec.h"

// C linkage leaves the names unmangled, so a program that loads the library can look them up as
// written.
#define FLM_EXPORT extern "C" __attribute__((visibility("default")))

namespace tessiva::flm::library {
namespace {

// The kind tells flm_free_response whether result_data is a byte buffer to free or a Manager to
// leave alone.
constexpr uint8_t kHandleKind = 1;
constexpr uint8_t kBytesKind = 0;

// Copies the bytes into a new record. Both blocks come from the C allocator because
// flm_free_response releases them with free. The result is null only when memory runs out.
FlmResponse* bytesRecord(const std::string& bytes, bool error) {
    auto* record = static_cast<FlmResponse*>(std::calloc(1, sizeof(FlmResponse)));
    if (!record) return nullptr;
    // Never a null pointer, also for zero bytes.
    void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!data) {
        std::free(record);
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    record->result_size = bytes.size();
    // Holds the allocated size, which differs from result_size only for empty bytes: there
    // result_size is 0 and this is 1.
    record->reserved = bytes.empty() ? 1 : bytes.size();
    record->result_data = data;
    record->is_error = error ? 1 : 0;
    record->result_kind = kBytesKind;
    return record;
}

FlmResponse* errorRecord(const pb::BKOuterError& error) { return bytesRecord(::tessiva::flm::encode(error), true); }

// Runs the body of an exported function and turns what it throws into an error record, since a C
// caller cannot catch C++ exceptions.
template <class Body>
FlmResponse* guarded(Body&& body) {
    try {
        return body();
    } catch (const FlmError& e) {
        return errorRecord(e.record());
    } catch (const std::bad_alloc&) {
        return errorRecord(errors::other("Out of memory").record());
    } catch (const std::exception& e) {
        return errorRecord(errors::other(e.what()).record());
    } catch (...) {
        return errorRecord(errors::other("Unknown failure").record());
    }
}

// The bundled catalogue lies in share/tessiva/ next to the lib/ folder of this library.
std::string bundledCatalogueUrl(const char* file) {
    Dl_info info{};
    // Looks up the file this code was loaded from by the address of one of its own functions.
    // Failure here or below gives an empty string, which then stands as the URL in the default
    // configuration.
    if (!dladdr(reinterpret_cast<void*>(&flm_get_constants), &info) || !info.dli_fname) return {};
    std::error_code ec;
    const auto lib = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return {};
    // The first parent_path drops the file name and the second drops lib: /opt/x/lib/a.so leads to
    // /opt/x/share/tessiva/filters/. Symbolic links are already resolved, so a link elsewhere does
    // not mislead it.
    const auto path = lib.parent_path().parent_path() / "share" / "tessiva" / "filters" / file;
    if (!std::filesystem::exists(path, ec)) return {};
    return "file://" + path.string();
}

}  // namespace
}  // namespace tessiva::flm::library

using namespace tessiva::flm::library;

FLM_EXPORT FlmResponse* flm_default_configuration_protobuf(void) {
    return guarded([] {
        auto config = Manager::defaultConfiguration();
        config.set_metadata_url(bundledCatalogueUrl("filters.json"));
        config.set_metadata_locales_url(bundledCatalogueUrl("filters_i18n.json"));
        return bytesRecord(::tessiva::flm::encode(config), false);
    });
}

FLM_EXPORT FlmResponse* flm_init_protobuf(const uint8_t* configuration, uint64_t length) {
    return guarded([&]() -> FlmResponse* {
        // A null pointer with length 0 is let through and decoded as empty bytes.
        if (!configuration && length > 0) throw errors::invalidConfiguration("No configuration bytes");
        auto config = ::tessiva::flm::decode<pb::Configuration>(
            std::string_view(reinterpret_cast<const char*>(configuration), configuration ? length : 0));
        if (!config) throw errors::invalidConfiguration("The configuration does not decode");
        auto* manager = new Manager(*config);
        auto* record = static_cast<FlmResponse*>(std::calloc(1, sizeof(FlmResponse)));
        if (!record) {
            // No record carries the manager yet, so nobody else could delete it. The exception
            // then becomes an error record in guarded.
            delete manager;
            throw std::bad_alloc();
        }
        record->result_data = manager;
        record->result_kind = kHandleKind;
        return record;
    });
}

FLM_EXPORT FlmResponse* flm_call_protobuf(void* handle, int32_t method, const uint8_t* request, uint64_t length) {
    return guarded([&] {
        if (!handle) throw errors::invalidConfiguration("No handle");
        if (!request && length > 0) throw errors::invalidConfiguration("No request bytes");
        // Only null is checked above. The handle has to come from flm_init_protobuf and must not
        // have been freed.
        auto* manager = static_cast<Manager*>(handle);
        return bytesRecord(
            manager->call(method, std::string_view(reinterpret_cast<const char*>(request), request ? length : 0)), false);
    });
}

FLM_EXPORT void flm_free_response(FlmResponse* response) {
    if (!response) return;
    // For a handle record only the record itself is freed. The caller can take result_data, free
    // the record at once and go on using the manager.
    if (response->result_kind != kHandleKind) std::free(response->result_data);
    std::free(response);
}

// Ends the manager, so it has to follow the last call on that handle. Deleting null does nothing.
FLM_EXPORT void flm_free_handle(void* handle) { delete static_cast<Manager*>(handle); }

FLM_EXPORT FlmConstants flm_get_constants(void) {
    // The values are matched to the fields by position, so their order has to follow the struct's
    // declaration.
    return FlmConstants{kUserRulesFilterId, kCustomGroupId, kSpecialGroupId, kSmallestFilterId};
}
