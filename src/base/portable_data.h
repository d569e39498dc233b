// The portable data folder of this process: decided once, early in start-up,
// by the application's portable-mode detection, and only read afterwards by
// every module that places files in the data folder (settings store,
// conversation memory, logs). Kept here so that any layer can read it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace korva {

// Records the outcome of the portable-mode detection: the "Data" folder beside
// the executable, or nullopt when portable mode is off. Only the first call
// counts; it returns false (and changes nothing) when the folder was recorded
// before.
bool record_portable_data_dir(std::optional<std::filesystem::path> dir);

// Runs `detect` and records its outcome unless an outcome is recorded already.
// Concurrent callers wait for the first, so `detect` runs at most once.
void detect_portable_data_dir_once(const std::function<std::optional<std::filesystem::path>()>& detect);

// The recorded portable data folder; nullopt when portable mode is off or the
// detection has not run yet.
std::optional<std::filesystem::path> portable_data_dir();

// Whether the detection has recorded its outcome.
bool portable_data_dir_recorded();

// For tests: forget the recorded outcome.
void reset_portable_data_dir_for_tests();

}  // namespace korva
