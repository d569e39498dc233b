// What a window's reveal reads from pictures: the view's own drawing and the
// page's picture of a showing, which the page draws in its own process at
// the display's scale.
#pragma once

#include <cairo.h>

namespace korva::platform::gtk {

// Whether an ARGB32 picture holds more than one colour.
bool more_than_one_colour(cairo_surface_t* picture);

// Whether the view's drawing (ARGB32, logical pixels) shows the page's own
// picture (ARGB32, of the same area at any scale: twice the pixels each way
// on a display scaled by two). Both are read as blocks of 8 x 8 logical
// pixels, so that pixels drawn apart (the page's in its own process, scaled
// otherwise) compare, and a few blocks may differ (a blinking caret).
bool same_picture(cairo_surface_t* view, cairo_surface_t* page);

}  // namespace korva::platform::gtk
