// The key-value store file: whatever bytes the file holds, the store loads them
// or sets them aside, and what it then saves loads back as the same document.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "fuzz_check.h"
#include "shell/store.h"

namespace fs = std::filesystem;
namespace shell = korva::shell;

namespace {

fs::path g_dir;

// Removes everything left in the folder, including a set-aside copy from an earlier input, so the
// set-aside check below can only find this input's copy.
void clear_folder() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_dir, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A save flushes its file to disk; in memory that costs nothing.
  std::error_code ec;
  // /dev/shm is used when it exists, otherwise the system's temporary folder.
  fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string tmpl = (base / "korva-fuzz-store-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clear_folder();
  {
    std::ofstream out(g_dir / "s.json", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  nlohmann::json saved;
  {
    // A one-hour save delay keeps timed saves from running during the input, so only the explicit
    // save writes the file.
    shell::StoreService service({.base_dir = g_dir, .save_delay = std::chrono::hours(1)});
    auto store = service.open("s.json");
    FUZZ_CHECK(store.has_value());
    auto state = (*store)->load_state();
    // Unreadable content is set aside, never a failed open.
    FUZZ_CHECK(state == shell::StoreLoad::Loaded || state == shell::StoreLoad::SetAside);
    if (state == shell::StoreLoad::SetAside) FUZZ_CHECK(fs::exists((*store)->set_aside_path()));
    nlohmann::json before = (*store)->snapshot();
    // Each top-level key must read back equal to the snapshot's value.
    for (const auto& [key, value] : before.items()) FUZZ_CHECK((*store)->get(key) == value);
    (*store)->set("fuzz", "written");
    FUZZ_CHECK((*store)->save().has_value());
    saved = (*store)->snapshot();
  }
  shell::StoreService again({.base_dir = g_dir, .save_delay = std::chrono::hours(1)});
  auto reloaded = again.open("s.json");
  FUZZ_CHECK(reloaded.has_value());
  // What was saved must load cleanly, never be set aside, and equal the snapshot taken after the
  // write.
  FUZZ_CHECK((*reloaded)->load_state() == shell::StoreLoad::Loaded);
  FUZZ_CHECK((*reloaded)->snapshot() == saved);
  return 0;
}
