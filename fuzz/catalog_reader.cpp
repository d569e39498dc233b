// The model catalog reader: any text is read into a catalog or refused with a
// positioned text, and a read catalog answers its look-ups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/catalog.h"

namespace catalog = korva::catalog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = catalog::load_catalog(text);
  if (!loaded) return 0;
  (void)catalog::derive_language_detector(*loaded);
  for (const auto& model : loaded->models) {
    (void)model.default_file();
    (void)loaded->find_model(model.id);
    (void)loaded->find_results(model.id);
  }
  return 0;
}
