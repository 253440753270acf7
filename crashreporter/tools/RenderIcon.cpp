// Build step: renders the product's SVG icon to the PNG the bundle carries.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <icon.svg> <size> <out.png>\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[2]);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
    if (!pixbuf || !gdk_pixbuf_save(pixbuf, argv[3], "png", &error, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error ? error->message : "cannot render the icon");
        return 1;
    }
    g_object_unref(pixbuf);
    return 0;
}
