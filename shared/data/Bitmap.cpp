/*
 * Decodes image bytes held in memory through a GdkPixbuf loader and repacks the pixels as tight
 * RGBA. The whole input is written and the loader closed before the picture is asked for. Broken
 * input, or a layout other than four 8-bit channels, gives nothing.
 */
#include "shared/data/Bitmap.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace tessiva {

std::optional<Bitmap> bitmap(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), g_object_unref);
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), &error);
    // Closed even after a failed write, because a loader must be closed before its last reference
    // goes. GLib wants an unset error slot, so a slot already filled by the write is not passed
    // again.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    if (error) g_error_free(error);
    if (!written || !closed) return std::nullopt;
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return std::nullopt;
    // The loader keeps ownership of its pixbuf, so a reference is added; add_alpha returns a new
    // object. Either way exactly one reference is released here.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
        gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                          : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0),
        g_object_unref);
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
        return std::nullopt;
    }
    Bitmap result;
    result.width = gdk_pixbuf_get_width(pixbuf.get());
    result.height = gdk_pixbuf_get_height(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    const size_t rowBytes = static_cast<size_t>(result.width) * 4;
    result.rgba.reserve(rowBytes * static_cast<size_t>(result.height));
    for (int row = 0; row < result.height; ++row) {
        // Rows may be padded up to the stride, so only width * 4 bytes are taken from each.
        result.rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(row) * stride, rowBytes);
    }
    return result;
}

}  // namespace tessiva
