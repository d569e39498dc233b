// Reading the stored settings: any JSON value under "settings" gives a complete
// record (salvaged, migrated and repaired), and the repairs settle at once: a
// second read finds nothing left to repair and gives the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz_check.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/json_form.h"
#include "settings/store.h"
#include "settings/tests/memory_store.h"

namespace fs = std::filesystem;
namespace settings = korva::settings;

namespace {

// Fixtures built once and shared by every input: a simulated system with en-US set and en-US and
// fi-FI available, the API key protection, and the language facts the store consults.
struct World {
  fs::path dir;
  korva::platform::sim::SimSystemSettings system{korva::platform::sim::SimSystemSettings::State{
      {"en-US"}, std::vector<std::string>{"en-US", "fi-FI"}, std::nullopt}};
  std::unique_ptr<settings::ApiKeyProtection> keys;
  settings::SystemLanguages preferred{{"en-US", "fi-FI"}, std::nullopt};
  // std::less<> lets contains take a string_view without building a string.
  std::set<std::string, std::less<>> known{"en", "de", "fi", "zh"};
};

World* g_world = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_world = new World;
  std::string tmpl = (fs::temp_directory_path() / "korva-fuzz-settings-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_world->dir = tmpl;
  // Created only after the folder is set, since its key file lives inside that folder.
  g_world->keys = std::make_unique<settings::ApiKeyProtection>(g_world->dir / "user.key");
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_world->dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Text that is not JSON at all is skipped; the property concerns JSON values stored under the
  // settings key.
  nlohmann::json stored = korva::json::parse_document(text);
  if (stored.is_discarded()) return 0;

  World& w = *g_world;
  // Fresh in-memory stores for each input, so one input's repairs never carry over into the next.
  settings::testing::MemoryStores stores;
  auto& doc = stores.doc(settings::kSettingsStoreFile);
  doc.put(settings::kSettingsKey, std::move(stored));
  settings::SettingsStore store(
      stores, w.system, *w.keys,
      settings::LanguageFacts{[&w]() -> const settings::SystemLanguages& { return w.preferred; },
                              [&w](std::string_view code) { return w.known.contains(code); }});

  settings::AppSettings first = store.get_settings();
  // The first read may write repairs back; the second read must write nothing more and must give
  // an equal record.
  const int sets = doc.sets();
  settings::AppSettings second = store.get_settings();
  FUZZ_CHECK(second == first);
  FUZZ_CHECK(doc.sets() == sets);
  // The answer sent to the page must be valid JSON.
  FUZZ_CHECK(nlohmann::json::accept(settings::respond_app_settings(first)));
  return 0;
}
