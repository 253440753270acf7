#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva {

// A decoded image: 8-bit RGBA pixels, row after row without padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::string rgba;
};

// Decodes image bytes (PNG, JPEG, GIF and the other formats the image loader knows);
// nothing when the bytes are no image.
std::optional<Bitmap> bitmap(std::string_view bytes);

}  // namespace tessiva
