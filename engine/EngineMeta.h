#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <stdexcept>

#include "engine/ByteIO.h"
#include "engine/FileLock.h"

namespace tessiva::engine {

class EngineMetaIOError : public std::runtime_error {
public:
    EngineMetaIOError() : std::runtime_error("invalidData") {}
};

// "meta.bin": the build time (IEEE double, little-endian) and the schema version
// (signed 32-bit, little-endian) of the engine files beside it; 12 bytes exactly.
struct EngineMeta {
    double timestamp = 0;
    std::int32_t schemaVersion = 0;

    // Whether a build of this program could have written it at or before `now` (seconds
    // since 1970): a schema it knows and a build time between 2001 and a year past now.
    // Bytes from anywhere else, a random file among them, almost never are.
    std::optional<std::string> implausibility(double now) const;

    bytes::Buffer toData() const;
    static std::optional<EngineMeta> fromData(const std::uint8_t* data, std::size_t size);

    // Atomic replacement with the lock held; throws std::system_error.
    static void write(const EngineMeta& meta, const std::filesystem::path& path, FileLock* lock);
    // With the lock held; throws std::system_error when the file cannot be read and
    // EngineMetaIOError when it is not 12 bytes.
    static EngineMeta read(const std::filesystem::path& path, FileLock* lock);
};

}  // namespace tessiva::engine
