// One row of the history table as a record, with the JSON form every reader of
// an entry outside the core gets (the history event, the paging command, the
// file-transcription command).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korva::history {

// How a transcript's language was chosen, as the transcription reported it.
// The same four values in the same order as the transcription's own
// enumeration; the history keeps its own copy so that the transcription side
// (whose background jobs write entries) can depend on the history and not the
// other way round.
enum class LanguageSource { Selected, Model, Detected, Fallback };

// "selected", "model", "detected", "fallback": the column's and the JSON's text.
std::string_view stored_text(LanguageSource source);
// The exact, case-sensitive inverse of stored_text; any other text is none.
std::optional<LanguageSource> language_source_from_text(std::string_view text);

struct HistoryEntry {
  std::int64_t id = 0;
  std::string file_name;   // a bare name inside the recordings folder
  std::int64_t timestamp = 0;  // Unix seconds
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_requested = false;
  std::optional<std::string> source_name;  // file transcriptions only
  std::optional<std::string> language;
  std::optional<LanguageSource> language_source;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The 12 keys in field order, none left out; absent values are null.
nlohmann::ordered_json to_json(const HistoryEntry& entry);

}  // namespace korva::history
