/*
 * Opens the framework's shared library and turns its exported C names into typed function
 * pointers, tied to a shared handle that closes the library with its last copy.
 */
#include "flm/client/FrameworkLibrary.h"

#include <dlfcn.h>

#include <system_error>

namespace tessiva::flm {
namespace {

template <class Fn>
Fn resolve(void* handle, const char* name, const std::filesystem::path& path) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) throw FrameworkLoadError(std::string("No ") + name + " in " + path.string());
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

FrameworkLibrary FrameworkLibrary::load(const std::filesystem::path& path) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw FrameworkLoadError("Cannot load " + path.string() + ": " + (why ? why : "unknown error"));
    }
    FrameworkLibrary lib;
    // Set before the lookups, so that a throw from resolve closes the library. A function pointer
    // copied out without keepAlive does not hold the library open.
    lib.keepAlive = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    lib.defaultConfiguration = resolve<DefaultConfigurationFn>(handle, "flm_default_configuration_protobuf", path);
    lib.init = resolve<InitFn>(handle, "flm_init_protobuf", path);
    lib.call = resolve<CallFn>(handle, "flm_call_protobuf", path);
    lib.freeResponse = resolve<FreeResponseFn>(handle, "flm_free_response", path);
    lib.freeHandle = resolve<FreeHandleFn>(handle, "flm_free_handle", path);
    lib.constants = resolve<ConstantsFn>(handle, "flm_get_constants", path);
    return lib;
}

std::filesystem::path FrameworkLibrary::defaultPath() {
    std::error_code ec;
    // "/opt/app/bin/tool" gives "/opt/app/lib". If the link cannot be read, the working directory
    // stands in for bin.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto binDir = ec ? std::filesystem::current_path() : exe.parent_path();
    return binDir.parent_path() / "lib" / kFrameworkLibraryFileName;
}

}  // namespace tessiva::flm
