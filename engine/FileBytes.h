#pragma once

#include <filesystem>

#include "engine/ByteIO.h"

namespace tessiva::engine {

// The whole content of a file in one read; throws std::system_error.
bytes::Buffer readWholeFile(const std::filesystem::path& path);

}  // namespace tessiva::engine
