// The commands through which the settings page and the welcome screen show and
// change the speak feature's voice settings: one overview of everything they
// show, and one command per thing they change, each announced with
// "korva://memory-changed" once stored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/model_info.h"
#include "ipc/registry.h"
#include "online/voice_settings.h"

namespace korva::online {

inline constexpr std::string_view kVoiceCommandsTarget = "korva_app_lib::korva::voice::commands";

// Which providers have a key saved (never the key).
struct SavedKeys {
  bool openai = false;
  bool groq = false;
  bool custom = false;
  bool operator==(const SavedKeys&) const = default;
};

// A speech model as the voice settings show it.
struct VoiceModel {
  std::string id;
  std::string name;
  std::uint32_t size_mb = 0;  // capped at the largest 32-bit value
  bool is_downloaded = false;
  bool is_downloading = false;
  bool knows_language = false;   // it transcribes the spoken language
  bool forced_language = false;  // the language is forced on it (else it detects it)
  bool operator==(const VoiceModel&) const = default;
};

struct TranscriptionOverview {
  std::string mode;  // the saved mode; none saved: "local" when a local model is ready, else "auto"
  bool local_ready = false;
  SttChoice online;  // the saved choice or the default one
  SavedKeys keys;
  std::string default_model;  // the online choice's provider's default model
  std::string uses;           // "local", "online" or "none": what a take pressed now would use
  std::optional<std::string> online_problem;  // the code of what keeps the online choice from running
  bool operator==(const TranscriptionOverview&) const = default;
};

struct VoiceOverview {
  std::optional<std::string> spoken_language;  // as saved; none: the person's own language
  std::string effective_spoken_language;
  std::optional<VoiceModel> current;      // the selected model, when the list has it
  std::optional<VoiceModel> recommended;  // the model proposed for the spoken language
  TranscriptionOverview transcription;
  bool operator==(const VoiceOverview&) const = default;
};

// The members in the order above.
nlohmann::ordered_json to_json(const VoiceOverview& overview);

// `model` as shown for the spoken `language`.
VoiceModel make_voice_model(const catalog::ModelInfo& model, std::string_view language);
// The first parakeet-ultra of the list when it knows the language, else the
// first whisper-large-v3-turbo when it does, else none.
std::optional<VoiceModel> recommended_voice_model(const std::vector<catalog::ModelInfo>& models,
                                                  std::string_view language);

// korva_get_voice
VoiceOverview get_voice(const VoiceSettingsManager& voice);
// korva_set_spoken_language: the normalised code; none (null, or a text that
// is not a language) speaks in the person's own language.
std::expected<void, std::string> set_spoken_language(const VoiceSettingsManager& voice,
                                                     const std::optional<std::string>& language);
// korva_set_transcription_mode
std::expected<void, std::string> set_transcription_mode(const VoiceSettingsManager& voice, TranscriptionMode mode);
// korva_set_online_transcription: model and base URL trimmed, blank ones absent.
std::expected<void, std::string> set_online_transcription(const VoiceSettingsManager& voice, SttChoice choice);
// korva_set_transcription_key: the trimmed key under the provider's key entry
// of the settings ("" removes it). Logs whether it was saved or removed, never
// the key.
void set_transcription_key(const VoiceSettingsManager& voice, SttProvider provider, std::string_view key);

// The five commands above, over the managed VoiceSettingsManager.
void register_voice_commands(ipc::Registry& registry);

}  // namespace korva::online

namespace korva::ipc {

// The voice settings as the pages receive them; the mode, the provider and the
// online choice are also arguments.
template <>
struct Wire<online::TranscriptionMode> {
  static json::Result<online::TranscriptionMode> decode(const json::Node& v);
  static nlohmann::json encode(online::TranscriptionMode v);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<online::SttProvider> {
  static json::Result<online::SttProvider> decode(const json::Node& v);
  static nlohmann::json encode(online::SttProvider v);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<online::SttChoice> {
  static json::Result<online::SttChoice> decode(const json::Node& v);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<online::VoiceModel> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<online::SavedKeys> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<online::TranscriptionOverview> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<online::VoiceOverview> {
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc
