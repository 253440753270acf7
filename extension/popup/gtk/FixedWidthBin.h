#pragma once

#include <gtk/gtk.h>

namespace tessiva::extension::gtk {

// A container exactly `width` pixels wide whatever its child's natural width, as tall as
// the child needs at that width: long single-line texts ellipsize instead of widening it.
GtkWidget* fixedWidthBinNew(int width);

}  // namespace tessiva::extension::gtk
