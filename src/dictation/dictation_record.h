// What a dictation leaves behind: its recording as a WAV file in the
// history's recordings folder, read back before it counts as saved, and its
// history entry.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/clock.h"
#include "history/entry.h"
#include "transcription/language_plan.h"

namespace korva::history {
class HistoryManager;
}

namespace korva::dictation {

// "korva-{secs}.wav", or "korva-{secs}-{n}.wav" when n is not 0.
std::string recording_file_name(std::int64_t unix_secs, unsigned n = 0);

// Writes the take into a file of its own in `dir`: the first of
// "korva-{secs}.wav", "korva-{secs}-1.wav", "korva-{secs}-2.wav", ... that
// does not exist yet, created in the same step that claims the name, so a
// take never overwrites another recorded in the same second. Returns the
// file name, or the writer's error.
std::expected<std::string, std::string> save_recording(const std::filesystem::path& dir,
                                                       std::span<const float> samples, std::int64_t unix_secs);

// Reads the header of the WAV file back: success when it announces
// `expected` samples; "WAV sample count mismatch: expected {}, got {}" when
// it announces another count; the reader's error when it cannot be read.
std::expected<void, std::string> verify_wav_sample_count(const std::filesystem::path& path, std::uint64_t expected);

// What the history keeps of a dictation.
struct DictationRecord {
  std::string file_name;
  std::string transcription_text;  // before post-processing and the hook
  bool post_process_requested = false;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  // The language code with how it was chosen; none when no language is known.
  std::optional<std::pair<std::string, transcription::LanguageSource>> language;
};

// The row stored for `record` at `now` (id 0 and no title: the history gives
// both; never kept, no source file).
history::HistoryEntry dictation_entry(const DictationRecord& record, WallTime now);

// Stores the entry, then applies the retention settings. The first error
// (of the insert, else of the clean-up) is returned as its text; a failed
// clean-up leaves the stored row in place.
std::expected<history::HistoryEntry, std::string> save_dictation_history(const history::HistoryManager& history,
                                                                         const DictationRecord& record, WallTime now);

}  // namespace korva::dictation
