/*
 * Decides at launch whether the program runs in portable mode, and works out where its data and
 * logs live. detect_portable_mode_in checks a marker file beside the executable and rewrites an
 * old marker when a Data folder already sits there. It then creates Data if needed and points
 * HF_HOME inside it. init_launch_cells records the launch HF_HOME before the portable decision can
 * overwrite it, and stores each value once. resolve_data_dir and log_dir use the portable folder
 * first, then an absolute XDG_DATA_HOME, then HOME.
 */
#include "app/portable.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/env.h"
#include "base/once.h"
#include "base/portable_data.h"
#include "base/text.h"

namespace korva::app {

namespace fs = std::filesystem;

namespace {

OnceCell<std::optional<std::string>>& hf_home_cell() {
  static OnceCell<std::optional<std::string>> cell;
  return cell;
}

// Reads the whole file in 4096-byte chunks. It returns nothing when the file cannot be opened or a
// read error occurs, so a partial read never counts as content.
std::optional<std::string> read_file(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

bool marker_is_valid(const fs::path& marker) {
  auto content = read_file(marker);
  if (!content || !text::is_valid_utf8(*content)) return false;
  // This is only a prefix match, so text after the magic string is still accepted.
  return text::trim(*content).starts_with(kPortableMagic);
}

bool dir_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::optional<fs::path> detect_portable_mode_in(const fs::path& exe_dir, std::FILE* err) {
  fs::path marker = exe_dir / "portable";
  fs::path data = exe_dir / "Data";

  // An invalid marker still turns portable mode on when the file exists and Data is a folder. The
  // file is then rewritten to hold only the magic string. With no marker, or with a marker but no
  // Data folder, portable mode stays off.
  if (!marker_is_valid(marker)) {
    std::error_code ec;
    bool marker_exists = fs::exists(fs::status(marker, ec));
    if (!marker_exists || !dir_exists(data)) return std::nullopt;
    std::fputs("[portable] upgrading legacy empty marker to magic string\n", err);
    std::fflush(err);
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (out) out.write(kPortableMagic.data(), static_cast<std::streamsize>(kPortableMagic.size()));
  }

  // Reached with a valid marker. A missing Data folder is created, and if it cannot be created,
  // portable mode turns off.
  if (!dir_exists(data)) {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec || !dir_exists(data)) return std::nullopt;
  }

  // setenv overwrites any inherited HF_HOME, and launch_hf_home still reports the earlier value.
  fs::path hf_home = data / "huggingface";
  ::setenv("HF_HOME", hf_home.c_str(), 1);
  std::fputs(fmt::format("[portable] data dir: {}\n", text::lossy_utf8(data.native())).c_str(), err);
  std::fputs(fmt::format("[portable] Hugging Face home: {}\n", text::lossy_utf8(hf_home.native())).c_str(),
             err);
  std::fflush(err);
  return data;
}

std::optional<fs::path> detect_portable_mode() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return detect_portable_mode_in(exe.parent_path(), stderr);
}

void init_launch_cells() {
  hf_home_cell().get_or_init([] { return env_get("HF_HOME"); });
  detect_portable_data_dir_once([] { return detect_portable_mode(); });
}

std::optional<fs::path> portable_data_dir() { return korva::portable_data_dir(); }

std::optional<std::string> launch_hf_home() {
  const auto* v = hf_home_cell().get();
  // Returns nothing both when the cell is not filled yet and when HF_HOME was unset at launch.
  return v ? *v : std::nullopt;
}

std::expected<fs::path, std::string> resolve_data_dir() {
  if (auto p = portable_data_dir()) return *p;
  // Relative values are invalid by the XDG rules and are ignored.
  if (auto xdg = env_get("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return fs::path(*xdg) / kAppIdentifier;
  }
  // An empty HOME falls through to the error, just as an unset one does.
  if (auto home = env_get("HOME"); home && !home->empty()) {
    return fs::path(*home) / ".local" / "share" / kAppIdentifier;
  }
  return std::unexpected(std::string("unknown path"));
}

std::string missing_data_dir_message() {
  return "korva: no data folder: HOME is not set and XDG_DATA_HOME is not an absolute path; "
         "set one of them, or run korva from a portable folder\n";
}

std::expected<fs::path, std::string> log_dir() {
  auto base = resolve_data_dir();
  if (!base) return base;
  return *base / "logs";
}

void reset_launch_cells_for_tests() {
  reset_portable_data_dir_for_tests();
  hf_home_cell().reset();
}

}  // namespace korva::app
