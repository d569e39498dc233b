// Portable mode (data kept in a "Data" folder beside the executable) and the
// application data directory.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korva::app {

inline constexpr std::string_view kPortableMagic = "korva Portable Mode";
inline constexpr std::string_view kAppIdentifier = "com.quellmar.korva";

// Decides portable mode for an executable living in `exe_dir`: checks (and, for
// a legacy marker, upgrades) the "portable" marker, creates "Data" when needed,
// points HF_HOME at Data/huggingface and reports on `err`. Returns the data
// folder, or nothing when portable mode is off.
std::optional<std::filesystem::path> detect_portable_mode_in(const std::filesystem::path& exe_dir,
                                                             std::FILE* err);

// The same for the running executable, reporting on standard error.
std::optional<std::filesystem::path> detect_portable_mode();

// Fills the two process-wide cells, once: first the launch value of HF_HOME,
// then the portable-mode decision. Later calls change nothing.
void init_launch_cells();

// The portable data folder, or nothing (also before init_launch_cells ran).
// The cell itself lives in base/portable_data.h so lower layers can read it.
std::optional<std::filesystem::path> portable_data_dir();

// HF_HOME as found at launch (possibly empty), or nothing when it was unset or
// the cell is not filled yet.
std::optional<std::string> launch_hf_home();

// The application data directory: the portable data folder, else
// $XDG_DATA_HOME/com.quellmar.korva (default ~/.local/share/com.quellmar.korva).
// Fails with "unknown path" when no home folder is known. Creates nothing.
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// What a start without a data directory prints before it ends: names the
// variables that are missing.
std::string missing_data_dir_message();

// The folder of the log file: "logs" in the data directory.
std::expected<std::filesystem::path, std::string> log_dir();

// For tests: forget both cells.
void reset_launch_cells_for_tests();

}  // namespace korva::app
