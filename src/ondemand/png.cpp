// libpng, for the window and tray icons and the clipboard's pictures: the
// simplified reading and writing functions their codecs call, opened on the
// first one. A missing library fails the read or the write.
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
KORVA_ONDEMAND_FUNCTION(png_library(), 0, int, png_image_write_to_memory,
                        (png_imagep image, void* memory, png_alloc_size_t* PNG_RESTRICT memory_bytes,
                         int convert_to_8_bit, const void* buffer, png_int_32 row_stride, const void* colormap),
                        (image, memory, memory_bytes, convert_to_8_bit, buffer, row_stride, colormap))
