// The transcription hook: the person's own program "hooks/transcription" in
// the application data folder, fed each dictation on its standard input; what
// it prints becomes the text that is pasted. Its presence switches it on.
// It is started straight from its path (no shell, no search of PATH), with no
// arguments; its output is capped, it gets 30 seconds, and any failure keeps
// the transcript as it was. Its error output may echo the transcript, so logs
// carry only its start. Logs under korva_app_lib::transcription_hook.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"

namespace korva::dictation {

struct HookLimits {
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);  // on the clock given
  std::size_t output_cap = 1024 * 1024;  // more standard output than this fails the run
  std::size_t error_log_chars = 200;     // characters of its error output a log line shows
};

// "<data_dir>/hooks/transcription".
std::filesystem::path transcription_hook_path(const std::filesystem::path& data_dir);

// Runs the hook on `text` when `data_dir` is known, the text is not empty and
// the hook is a regular file (a link counts as what it points to). Returns its
// output without one trailing line feed (invalid UTF-8 replaced), or `text`
// when there is no hook or it failed (the failure is logged). Returns none
// when `abandoned` (asked at least every 25 ms) answered true first: the
// program is then killed.
std::optional<std::string> run_transcription_hook(const std::filesystem::path& data_dir, const std::string& text,
                                                  Clock& clock, const std::function<bool()>& abandoned = {},
                                                  const HookLimits& limits = {});

}  // namespace korva::dictation
