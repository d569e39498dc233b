// OpenCC, for the Chinese script conversion of transcripts: the functions the
// clean-up calls, opened on the first one. A missing library fails the open
// with OpenCC's own failure handle and an error text.
#include <cstdint>

#include <opencc/opencc.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& opencc_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_OPENCC);
  return library;
}

const opencc_t kFailed = reinterpret_cast<opencc_t>(static_cast<std::intptr_t>(-1));

}  // namespace

KORVA_ONDEMAND_FUNCTION(opencc_library(), kFailed, opencc_t, opencc_open, (const char* config_file), (config_file))
KORVA_ONDEMAND_FUNCTION(opencc_library(), -1, int, opencc_close, (opencc_t handle), (handle))
KORVA_ONDEMAND_FUNCTION(opencc_library(), nullptr, char*, opencc_convert_utf8, (opencc_t handle, const char* input, size_t length),
                        (handle, input, length))
KORVA_ONDEMAND_VOID_FUNCTION(opencc_library(), opencc_convert_utf8_free, (char* text), (text))
KORVA_ONDEMAND_FUNCTION(opencc_library(), "OpenCC could not be loaded", const char*, opencc_error, (void), ())
