// The external paste program: the person's own program, started with the text
// as its one argument. It is started directly from an argument vector, never
// through a shell, so nothing in the text can change what runs. Its input is
// at end from the start, its output is read and kept only up to a cap (for the
// log), and a program that does not end within the time limit is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "base/clock.h"

namespace korva::dictation {

struct ExternalScriptLimits {
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);  // measured on the clock given
  std::size_t output_cap = 16 * 1024;  // bytes of its output and error output kept
};

// Runs `path` with `text` and waits for it. Errors:
// "Failed to execute external script '{}': {}" (it cannot be started),
// "External script '{}' failed with exit code {}" (Some(<code>), or None when
// a signal ended it), "External script '{}' did not finish within {} s and was
// killed", and "External script '{}' cannot be given a text containing a NUL
// character" (an argument cannot carry one; nothing is started).
std::expected<void, std::string> run_external_script(const std::string& path, const std::string& text, Clock& clock,
                                                     const ExternalScriptLimits& limits = {});

}  // namespace korva::dictation
