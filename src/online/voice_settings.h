// The speak feature's own settings, kept apart from the application settings
// under the key "voice" of the store file "korva.json" (beside the conversation
// memory's "data"): the language the person speaks, whether takes are
// transcribed locally or online, and which online service, model and server.
// On them rest the decisions of a speak take: the language it is spoken in,
// the endpoint an online take goes to, and which engine a take pressed now
// would use. API keys are never part of these records: they stay in the
// settings' post_process_api_keys, shared with the language-model providers.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json.h"
#include "catalog/model_info.h"
#include "online/stt.h"
#include "online/stt_error.h"
#include "settings/app_settings.h"
#include "shell/store.h"

namespace korva::transcription {
class TranscriptionManager;
}

namespace korva::online {

inline constexpr std::string_view kVoiceStoreFile = "korva.json";
inline constexpr std::string_view kVoiceKey = "voice";
inline constexpr std::string_view kVoiceTarget = "korva_app_lib::korva::voice";
// The pages reload the speak settings (and the memory) when they hear it.
inline constexpr std::string_view kVoiceChangedEvent = "korva://memory-changed";

// How the speak shortcut transcribes: local always uses the local model;
// online the online service (the local model as fallback when one is ready);
// auto the local model when one is ready, else the online service.
enum class TranscriptionMode { Local, Online, Auto };
// "local", "online", "auto".
std::string_view stored_name(TranscriptionMode mode);

// The person's online choice; holds no key.
struct SttChoice {
  SttProvider provider = SttProvider::OpenAi;
  std::optional<std::string> model;     // none or blank: the provider's default
  std::optional<std::string> base_url;  // used by custom only
  friend bool operator==(const SttChoice&, const SttChoice&) = default;
};

struct VoiceSettings {
  std::optional<std::string> spoken_language;  // none: the person's own language
  std::optional<TranscriptionMode> transcription;  // none behaves as auto
  std::optional<SttChoice> online;              // none: the default choice
  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};

// The stored form: an object that always holds "spoken_language",
// "transcription" and "online" (null when absent); "online" is
// {"provider", "model", "base_url"}.
nlohmann::json voice_settings_json(const VoiceSettings& voice);

// A choice as the stored form and the pages write it: "provider" required,
// "model" and "base_url" strings, null or absent; other keys ignored.
json::Result<SttChoice> read_stt_choice(const json::Node& value);
// The stored value; any misfit (a wrong type, an unknown mode or provider,
// "online" without "provider", a repeated key) makes the whole value unusable.
json::Result<VoiceSettings> read_voice_settings(const json::Node& value);

// The saved choice, else groq when a groq key is saved, else openai.
SttChoice effective_stt_choice(const VoiceSettings& voice, const settings::AppSettings& settings);

// Where an online take of `choice` would go, or why it cannot go anywhere
// (MissingApiKey with the provider's label, or MissingEndpoint).
std::expected<SttEndpoint, SttError> resolve_stt_endpoint(const settings::AppSettings& settings,
                                                          const SttChoice& choice);

// An "http://" or "https://" address (any case) with something after the
// scheme, once trimmed: at least 9 bytes.
bool is_http_url(std::string_view text);
// A base URL in the form two addresses of the same server compare equal in:
// trimmed, without trailing "/" and "/audio/transcriptions", ASCII lower case.
std::string stt_endpoint_key(std::string_view base_url);

// What a speak take pressed now would be transcribed with.
struct VoiceEngine {
  enum class Kind { Local, Online, Unavailable };
  Kind kind = Kind::Local;
  std::optional<SttEndpoint> endpoint;  // Online
  bool local_fallback = false;          // Online: a local model is ready to take over
  std::optional<SttError> error;        // Unavailable: why online cannot run
  friend bool operator==(const VoiceEngine&, const VoiceEngine&) = default;
};
// "local", "online", "none".
std::string_view engine_text(VoiceEngine::Kind kind);

// The engine for a mode (none counts as auto) when a local model is or is not
// ready: local always the local model; online the service, else the local
// model when ready, else nothing; auto the local model when ready, else the
// service, else nothing.
VoiceEngine choose_voice_engine(std::optional<TranscriptionMode> mode, bool local_ready,
                                const settings::AppSettings& settings, const SttChoice& choice);

// What the voice settings need of the application.
struct VoiceDeps {
  // Opens the JSON store of a path; a bare file name lands in the data folder.
  std::function<std::expected<std::shared_ptr<shell::Store>, std::string>(const std::filesystem::path&)> open_store;
  // The portable data folder, none outside portable mode; asked at every use.
  std::function<std::optional<std::filesystem::path>()> portable_dir;
  std::function<settings::AppSettings()> get_settings;
  // Changes the stored settings under the settings lock.
  std::function<void(const std::function<void(settings::AppSettings&)>&)> update_settings;
  // The model registry in display order.
  std::function<std::vector<catalog::ModelInfo>()> models;
  // Whether the model's complete file is on disk to be loaded.
  std::function<bool(const std::string&)> model_file_ready;
  // The person's own language (the memory's, else the system's), a code.
  std::function<std::string()> user_language;
  // The canonical code of a language tag, "" when it is none.
  std::function<std::string(std::string_view)> normalize_language;
  // Announces kVoiceChangedEvent to every window; its failure only logs.
  std::function<void()> emit_changed;
  std::shared_ptr<Clock> clock;  // none: the real clock
};

// The voice settings of a running application (managed state). Every
// operation reads the store and the settings afresh: nothing is cached, so a
// change applies to the next take. No lock of its own: the pages' commands,
// its only writers, run one at a time.
class VoiceSettingsManager {
 public:
  explicit VoiceSettingsManager(VoiceDeps deps);

  // "korva.json" in the portable data folder, or the bare name.
  std::filesystem::path store_path() const;

  // The stored settings, or the defaults when the store cannot be opened, holds
  // no "voice" or holds one that cannot be read. An unreadable value is first
  // copied aside once (see shell/undecodable_value.h), with a warning.
  VoiceSettings load() const;
  // Replaces "voice" whole. Fails with the store's text when it cannot be
  // opened, and when the stored value cannot be read and no copy of it could be
  // kept: that value is never replaced.
  std::expected<void, std::string> save(const VoiceSettings& voice) const;

  // The language a speak take is spoken in: the saved one when it is a
  // language, else the person's own. Never empty.
  std::string effective_spoken_language() const;
  // A model is selected and its complete file is on disk.
  bool local_model_ready(const std::string& model_id) const;
  VoiceEngine resolve_voice_engine() const;

  settings::AppSettings settings() const { return deps_.get_settings(); }
  void update_settings(const std::function<void(settings::AppSettings&)>& change) const {
    deps_.update_settings(change);
  }
  std::vector<catalog::ModelInfo> models() const { return deps_.models ? deps_.models() : std::vector<catalog::ModelInfo>{}; }
  std::string normalize_language(std::string_view tag) const { return deps_.normalize_language(tag); }
  void emit_changed() const {
    if (deps_.emit_changed) deps_.emit_changed();
  }

 private:
  // False when `value` cannot be read and no copy of it could be kept.
  bool keep_if_unreadable(const shell::Store& store, const nlohmann::json& value) const;

  VoiceDeps deps_;
};

// The ModelLoadFailed notice of a dictation whose selected model cannot be
// loaded. While the recording overlay shows a take's state it is only stored
// (the tray and the main window show it) and the overlay keeps that state;
// otherwise it is raised, on the overlay too.
void raise_model_load_failed_notice(transcription::TranscriptionManager& manager, const std::string& model_id,
                                    const std::string& error);

}  // namespace korva::online
