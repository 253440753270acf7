#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace tessiva {

// A raster image, for icons and pictures the product encodes as PNG.
class Image {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Decodes any format the image loaders know; nothing for data that is no image.
    static std::optional<Image> fromData(const Bytes& data);
    // A transparent RGBA image of the given size.
    static std::optional<Image> blank(int width, int height);

    int width() const;
    int height() const;
    // The RGBA bytes of one pixel (for checks and small edits).
    std::uint32_t pixel(int x, int y) const;
    void setPixel(int x, int y, std::uint32_t rgba);

    // The image as PNG; nothing when it cannot be encoded.
    std::optional<Bytes> png() const;
    // A new image of the given size with the whole picture drawn into it; the aspect
    // ratio is not kept and this image is not changed.
    Image resize(double width, double height) const;

private:
    explicit Image(GdkPixbuf* pixbuf);
    std::shared_ptr<GdkPixbuf> pixbuf_;
};

}  // namespace tessiva
