// The text recogniser, for reading a window's picture when its accessibility
// tree says nothing: libtesseract's C interface, opened on its first call. A
// missing library makes the engine fail to be created (a null handle), so
// recognition reports that no language is installed.
#include <tesseract/capi.h>

#include "ondemand/library.h"

namespace {

// One object serves every Tess* forwarder. It is built on the first call and opens libtesseract on
// the first symbol lookup. If that open fails, the failure lasts for the whole process: the once
// flag is spent and every forwarder keeps a null pointer, so a library installed later is only
// picked up after a restart.
korva::ondemand::OnDemandLibrary& tesseract_library() {
  // dlopen is called with RTLD_NOW, which resolves every undefined symbol at load time. A
  // libtesseract whose own dependencies cannot be resolved therefore fails here as a whole, with
  // the reason logged, instead of failing partway through a later call.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_TESSERACT);
  // The reference stays valid until exit. The handle is never closed anywhere, so the function
  // pointers cached by the forwarders never dangle.
  return library;
}

}  // namespace

// An empty parameter list means (void) in C++, so the generated extern "C" function takes no
// arguments. Null is the fallback because that is what a failed creation looks like. The other
// fallbacks follow the same rule: TessBaseAPIInit3 and TessBaseAPIRecognize give -1, and the BOOL
// queries give 0, so a TessResultIteratorNext loop ends at once.
KORVA_ONDEMAND_FUNCTION(tesseract_library(), nullptr, TessBaseAPI*, TessBaseAPICreate, (), ())
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessBaseAPIDelete, (TessBaseAPI * handle), (handle))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessBaseAPIEnd, (TessBaseAPI * handle), (handle))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), -1, int, TessBaseAPIInit3,
                        (TessBaseAPI * handle, const char* datapath, const char* language),
                        (handle, datapath, language))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), 0, BOOL, TessBaseAPISetVariable,
                        (TessBaseAPI * handle, const char* name, const char* value), (handle, name, value))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessBaseAPISetPageSegMode, (TessBaseAPI * handle, TessPageSegMode mode),
                             (handle, mode))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessBaseAPISetImage,
                             (TessBaseAPI * handle, const unsigned char* data, int width, int height, int bytes_per_pixel,
                              int bytes_per_line),
                             (handle, data, width, height, bytes_per_pixel, bytes_per_line))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessBaseAPISetSourceResolution, (TessBaseAPI * handle, int ppi),
                             (handle, ppi))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), -1, int, TessBaseAPIRecognize, (TessBaseAPI * handle, ETEXT_DESC* monitor),
                        (handle, monitor))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), nullptr, TessResultIterator*, TessBaseAPIGetIterator, (TessBaseAPI * handle),
                        (handle))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessDeleteText, (const char* text), (text))

KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessResultIteratorDelete, (TessResultIterator * handle), (handle))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), nullptr, TessPageIterator*, TessResultIteratorGetPageIterator,
                        (TessResultIterator * handle), (handle))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), 0, BOOL, TessResultIteratorNext,
                        (TessResultIterator * handle, TessPageIteratorLevel level), (handle, level))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), nullptr, char*, TessResultIteratorGetUTF8Text,
                        (const TessResultIterator* handle, TessPageIteratorLevel level), (handle, level))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), 0, BOOL, TessPageIteratorIsAtBeginningOf,
                        (const TessPageIterator* handle, TessPageIteratorLevel level), (handle, level))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), 0, BOOL, TessPageIteratorIsAtFinalElement,
                        (const TessPageIterator* handle, TessPageIteratorLevel level, TessPageIteratorLevel element),
                        (handle, level, element))
KORVA_ONDEMAND_FUNCTION(tesseract_library(), 0, BOOL, TessPageIteratorBoundingBox,
                        (const TessPageIterator* handle, TessPageIteratorLevel level, int* left, int* top, int* right,
                         int* bottom),
                        (handle, level, left, top, right, bottom))

KORVA_ONDEMAND_FUNCTION(tesseract_library(), nullptr, ETEXT_DESC*, TessMonitorCreate, (), ())
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessMonitorDelete, (ETEXT_DESC * monitor), (monitor))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessMonitorSetCancelFunc, (ETEXT_DESC * monitor, TessCancelFunc cancel),
                             (monitor, cancel))
KORVA_ONDEMAND_VOID_FUNCTION(tesseract_library(), TessMonitorSetCancelThis, (ETEXT_DESC * monitor, void* cancel_this),
                             (monitor, cancel_this))
