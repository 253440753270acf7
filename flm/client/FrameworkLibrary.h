#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "flm/schema/FrameworkInterface.h"

namespace tessiva::flm {

// The six C functions of the framework, resolved from its shared library. A value
// keeps the library loaded for as long as any copy of it lives.
struct FrameworkLibrary {
    using DefaultConfigurationFn = FlmResponse* (*)();
    using InitFn = FlmResponse* (*)(const uint8_t*, uint64_t);
    using CallFn = FlmResponse* (*)(void*, int32_t, const uint8_t*, uint64_t);
    using FreeResponseFn = void (*)(FlmResponse*);
    using FreeHandleFn = void (*)(void*);
    using ConstantsFn = FlmConstants (*)();

    DefaultConfigurationFn defaultConfiguration = nullptr;
    InitFn init = nullptr;
    CallFn call = nullptr;
    FreeResponseFn freeResponse = nullptr;
    FreeHandleFn freeHandle = nullptr;
    ConstantsFn constants = nullptr;
    std::shared_ptr<void> keepAlive;

    // Loads the library at `path` with dlopen; throws FrameworkLoadError when it or
    // one of the six functions cannot be found.
    static FrameworkLibrary load(const std::filesystem::path& path);
    // The framework in the bundle: lib/ next to the bin/ folder of the running program.
    static std::filesystem::path defaultPath();
};

inline constexpr const char* kFrameworkLibraryFileName = "libtessiva_flm.so";

class FrameworkLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tessiva::flm
