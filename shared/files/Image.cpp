/*
 * Keeps a raster image in a GdkPixbuf and decodes, edits, scales and PNG-encodes it. Encoded data
 * is first decoded to packed RGBA rows, which are then copied into a pixbuf obtained from blank().
 * Copies of an Image share one pixbuf, so a setPixel on one shows in the others, while resize
 * gives an independent image.
 */
#include "shared/files/Image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "shared/data/Bitmap.h"

namespace tessiva {

// Takes over the caller's reference without adding one; the last Image that shares the pixbuf
// gives it back.
Image::Image(GdkPixbuf* pixbuf) : pixbuf_(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); }) {}

std::optional<Image> Image::fromData(const Bytes& data) {
    const auto decoded = bitmap(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!decoded) return std::nullopt;
    auto image = blank(decoded->width, decoded->height);
    if (!image) return std::nullopt;
    GdkPixbuf* pixbuf = image->pixbuf_.get();
    const auto rowBytes = static_cast<std::size_t>(decoded->width) * 4;
    // Guards the copy below from reading past the decoded buffer: a 3 x 2 image needs 12 * 2 = 24
    // bytes.
    if (decoded->rgba.size() < rowBytes * static_cast<std::size_t>(decoded->height)) return std::nullopt;
    for (int y = 0; y < decoded->height; ++y) {
        // Copied row by row because pixbuf rows may be padded up to the rowstride, while the
        // decoded rows are packed.
        std::memcpy(gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf),
                    decoded->rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    return image;
}

std::optional<Image> Image::blank(int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf) return std::nullopt;
    // gdk_pixbuf_new leaves the pixels uninitialised; 0 makes them transparent black.
    gdk_pixbuf_fill(pixbuf, 0);
    return Image(pixbuf);
}

int Image::width() const { return gdk_pixbuf_get_width(pixbuf_.get()); }
int Image::height() const { return gdk_pixbuf_get_height(pixbuf_.get()); }

// Red is in the highest byte and alpha in the lowest, so opaque red is 0xFF0000FF. The caller must
// keep x and y inside the image.
std::uint32_t Image::pixel(int x, int y) const {
    const guchar* row = gdk_pixbuf_read_pixels(pixbuf_.get()) + y * gdk_pixbuf_get_rowstride(pixbuf_.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf_.get());
    const guchar* p = row + x * channels;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           (channels == 4 ? p[3] : 0xFF);
}

void Image::setPixel(int x, int y, std::uint32_t rgba) {
    guchar* row = gdk_pixbuf_get_pixels(pixbuf_.get()) + y * gdk_pixbuf_get_rowstride(pixbuf_.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf_.get());
    guchar* p = row + x * channels;
    p[0] = rgba >> 24;
    p[1] = (rgba >> 16) & 0xFF;
    p[2] = (rgba >> 8) & 0xFF;
    if (channels == 4) p[3] = rgba & 0xFF;
}

std::optional<Image::Bytes> Image::png() const {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf_.get(), &buffer, &size, "png", &error, nullptr)) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // Copied because the buffer belongs to GLib and has to go back through g_free.
    Bytes bytes(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

Image Image::resize(double width, double height) const {
    // Rounded to the nearest pixel, halves away from zero, and never below 1: 2.5 gives 3 and 0.4
    // gives 1.
    const int w = std::max(1, static_cast<int>(std::lround(width)));
    const int h = std::max(1, static_cast<int>(std::lround(height)));
    return Image(gdk_pixbuf_scale_simple(pixbuf_.get(), w, h, GDK_INTERP_BILINEAR));
}

}  // namespace tessiva
