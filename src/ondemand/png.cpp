// libpng, for the window and tray icons: the simplified reading functions the
// icon decoders call, opened on the first one. A missing library fails the read.
#include <cstdio>

#include <png.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& png_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_PNG16);
  return library;
}

}  // namespace

KORVA_ONDEMAND_FUNCTION(png_library(), 0, int, png_image_begin_read_from_memory,
                        (png_imagep image, png_const_voidp memory, size_t size), (image, memory, size))
KORVA_ONDEMAND_FUNCTION(png_library(), 0, int, png_image_begin_read_from_stdio, (png_imagep image, FILE* file),
                        (image, file))
KORVA_ONDEMAND_FUNCTION(png_library(), 0, int, png_image_finish_read,
                        (png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride,
                         void* colormap),
                        (image, background, buffer, row_stride, colormap))
KORVA_ONDEMAND_VOID_FUNCTION(png_library(), png_image_free, (png_imagep image), (image))
