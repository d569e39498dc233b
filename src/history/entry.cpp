/*
 * Converts entries to JSON and converts the language source to and from its stored text, with both
 * directions driven by one table.
 */
#include "history/entry.h"

#include <array>

#include <nlohmann/json.hpp>

namespace korva::history {

namespace {

// The table is indexed by the enum's value, so its order must match LanguageSource: Selected is 0
// and maps to "selected".
constexpr std::array<std::string_view, 4> kSourceTexts = {"selected", "model", "detected", "fallback"};

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view stored_text(LanguageSource source) { return kSourceTexts[static_cast<std::size_t>(source)]; }

std::optional<LanguageSource> language_source_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kSourceTexts.size(); ++i) {
    // The index of the matching text is cast back to the enum, so "Detected" with a capital fails.
    if (kSourceTexts[i] == text) return static_cast<LanguageSource>(i);
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const HistoryEntry& e) {
  // ordered_json keeps insertion order, so the keys come out in the order they are assigned below.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = e.id;
  j["file_name"] = e.file_name;
  j["timestamp"] = e.timestamp;
  j["saved"] = e.saved;
  j["title"] = e.title;
  j["transcription_text"] = e.transcription_text;
  j["post_processed_text"] = optional_text(e.post_processed_text);
  j["post_process_prompt"] = optional_text(e.post_process_prompt);
  j["post_process_requested"] = e.post_process_requested;
  j["source_name"] = optional_text(e.source_name);
  j["language"] = optional_text(e.language);
  j["language_source"] =
      e.language_source ? nlohmann::ordered_json(stored_text(*e.language_source)) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace korva::history
