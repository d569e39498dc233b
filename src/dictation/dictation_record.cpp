/*
 * Turns a finished dictation into what it leaves behind. save_recording() writes the samples to a
 * WAV file whose name is claimed when the file is created, and verify_wav_sample_count() reads the
 * header back to confirm the sample count. save_dictation_history() stores the entry that
 * dictation_entry() builds and then applies the retention settings. Errors from the audio and
 * history layers are passed on as their display text, so callers see plain strings.
 */
#include "dictation/dictation_record.h"

#include <chrono>

#include <fmt/format.h>

#include "audio/wav.h"
#include "history/manager.h"

namespace korva::dictation {

namespace {

// More takes than this in one second would mean something else is wrong.
constexpr unsigned kMaxNamesPerSecond = 1000;

// Maps each transcription language source to the history enumerator of the same name; any other
// value falls back to Model.
history::LanguageSource history_source(transcription::LanguageSource source) {
  switch (source) {
    case transcription::LanguageSource::Selected: return history::LanguageSource::Selected;
    case transcription::LanguageSource::Model: return history::LanguageSource::Model;
    case transcription::LanguageSource::Detected: return history::LanguageSource::Detected;
    case transcription::LanguageSource::Fallback: return history::LanguageSource::Fallback;
  }
  return history::LanguageSource::Model;
}

}  // namespace

std::string recording_file_name(std::int64_t unix_secs, unsigned n) {
  // Index 0 gets no suffix, so the first take of a second keeps the short name; for example, secs
  // 42 with n 2 gives "korva-42-2.wav".
  if (n == 0) return fmt::format("korva-{}.wav", unix_secs);
  return fmt::format("korva-{}-{}.wav", unix_secs, n);
}

std::expected<std::string, std::string> save_recording(const std::filesystem::path& dir,
                                                       std::span<const float> samples, std::int64_t unix_secs) {
  // A false result from the writer means the name was taken and moves on to the next n. An error
  // stops the search at once without trying further names. Once all 1000 names of one second are
  // taken, the second is reported full.
  for (unsigned n = 0; n < kMaxNamesPerSecond; ++n) {
    std::string name = recording_file_name(unix_secs, n);
    auto created = audio::create_wav_file(dir / name, samples);
    if (!created) return std::unexpected(created.error().display());
    if (*created) return name;
  }
  return std::unexpected(fmt::format("every recording name of second {} is taken", unix_secs));
}

std::expected<void, std::string> verify_wav_sample_count(const std::filesystem::path& path, std::uint64_t expected) {
  auto count = audio::wav_header_sample_count(path);
  if (!count) return std::unexpected(count.error().display());
  if (*count != expected)
    return std::unexpected(fmt::format("WAV sample count mismatch: expected {}, got {}", expected, *count));
  return {};
}

history::HistoryEntry dictation_entry(const DictationRecord& record, WallTime now) {
  history::HistoryEntry entry;
  entry.file_name = record.file_name;
  // Only whole seconds since the epoch are kept; duration_cast drops the fraction.
  entry.timestamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  entry.transcription_text = record.transcription_text;
  entry.post_processed_text = record.post_processed_text;
  entry.post_process_prompt = record.post_process_prompt;
  entry.post_process_requested = record.post_process_requested;
  // Without a language, the entry's language fields keep their defaults.
  if (record.language) {
    entry.language = record.language->first;
    entry.language_source = history_source(record.language->second);
  }
  return entry;
}

std::expected<history::HistoryEntry, std::string> save_dictation_history(const history::HistoryManager& history,
                                                                         const DictationRecord& record, WallTime now) {
  auto stored = history.save_transcription(dictation_entry(record, now));
  if (!stored) return std::unexpected(stored.error().display());
  // Clean-up runs only after a successful insert. The stored entry is returned only when the
  // clean-up also succeeds.
  if (auto cleaned = history.cleanup_old_entries(); !cleaned) return std::unexpected(cleaned.error().display());
  return std::move(*stored);
}

}  // namespace korva::dictation
