/*
 * Reads and writes the stored voice settings, and turns them together with the app settings into a
 * transcription decision. read_voice_settings and voice_settings_json convert the "voice" store
 * entry in both directions. VoiceSettingsManager opens the store for each load or save, and copies
 * an unreadable stored value aside before it could be lost. effective_stt_choice,
 * resolve_stt_endpoint and choose_voice_engine then pick the provider, its URL and key, and decide
 * whether a take goes local, goes online, or cannot run.
 */
#include "online/voice_settings.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/log.h"
#include "base/portable_data.h"
#include "base/text.h"
#include "shell/undecodable_value.h"
#include "transcription/manager.h"

namespace korva::online {

namespace {

// The readers cast the index of a matched name straight to its enum, and stored_name indexes back
// by the enum value. The order of each list must therefore follow its enum.
constexpr std::array<std::string_view, 3> kModeNames{"local", "online", "auto"};
constexpr std::array<std::string_view, 3> kProviderNames{"openai", "groq", "custom"};
constexpr std::string_view kTranscriptionsPath = "/audio/transcriptions";

nlohmann::json optional_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nullptr; }

json::Result<std::optional<std::string>> read_text_or_null(const json::Node& v) { return json::read_optional_string(v); }

// The saved key of an entry of the settings' API keys, trimmed; "" when there is none.
std::string saved_key(const settings::AppSettings& s, std::string_view entry) {
  auto it = s.post_process_api_keys.entries.find(std::string(entry));
  return it == s.post_process_api_keys.entries.end() ? std::string() : text::trim(it->second);
}

// Returns the first provider with this id, or null. The pointer points into `s`, so it is valid
// only while `s` lives.
const settings::PostProcessProvider* find_provider(const settings::AppSettings& s, std::string_view id) {
  for (const auto& p : s.post_process_providers)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

std::string_view stored_name(TranscriptionMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

std::string_view engine_text(VoiceEngine::Kind kind) {
  switch (kind) {
    case VoiceEngine::Kind::Local: return "local";
    case VoiceEngine::Kind::Online: return "online";
    case VoiceEngine::Kind::Unavailable: return "none";
  }
  // This is reached only for a value outside the three enumerators.
  return "none";
}

// Absent fields are written as null, and read_voice_settings reads null back as absent, so a save
// followed by a load round-trips.
nlohmann::json voice_settings_json(const VoiceSettings& voice) {
  nlohmann::json online = nullptr;
  if (voice.online) {
    online = {{"provider", std::string(stored_name(voice.online->provider))},
              {"model", optional_text(voice.online->model)},
              {"base_url", optional_text(voice.online->base_url)}};
  }
  return {{"spoken_language", optional_text(voice.spoken_language)},
          {"transcription", voice.transcription ? nlohmann::json(std::string(stored_name(*voice.transcription)))
                                                : nlohmann::json(nullptr)},
          {"online", std::move(online)}};
}

json::Result<SttChoice> read_stt_choice(const json::Node& value) {
  // The callback receives the field's position in kFields: 0 is provider, 1 is model, 2 is
  // base_url. Model and base_url accept null, which gives none.
  if (value.kind != json::Kind::Object) return std::unexpected(json::type_error(value, "struct SttChoice"));
  static constexpr std::string_view kFields[] = {"provider", "model", "base_url"};
  SttChoice choice;
  bool has_provider = false;
  auto walked = json::for_each_field(value, kFields, [&](std::size_t i, const json::Member& m) -> json::Result<void> {
    if (i == 0) {
      auto index = json::read_unit_variant(m.value, kProviderNames);
      if (!index) return std::unexpected(index.error());
      choice.provider = static_cast<SttProvider>(*index);
      has_provider = true;
      return {};
    }
    auto text = read_text_or_null(m.value);
    if (!text) return std::unexpected(text.error());
    (i == 1 ? choice.model : choice.base_url) = std::move(*text);
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // A choice without a provider is rejected, and the error points at the end of the object.
  if (!has_provider) return std::unexpected(json::Error{json::missing_field("provider"), value.end});
  return choice;
}

json::Result<VoiceSettings> read_voice_settings(const json::Node& value) {
  if (value.kind != json::Kind::Object) return std::unexpected(json::type_error(value, "struct VoiceSettings"));
  static constexpr std::string_view kFields[] = {"spoken_language", "transcription", "online"};
  VoiceSettings voice;
  auto walked = json::for_each_field(value, kFields, [&](std::size_t i, const json::Member& m) -> json::Result<void> {
    switch (i) {
      case 0: {
        auto text = read_text_or_null(m.value);
        if (!text) return std::unexpected(text.error());
        voice.spoken_language = std::move(*text);
        return {};
      }
      case 1: {
        // A null mode or a null online choice leaves the field unset. The settings then behave as
        // if nothing had been saved.
        if (m.value.is_null()) return {};
        auto index = json::read_unit_variant(m.value, kModeNames);
        if (!index) return std::unexpected(index.error());
        voice.transcription = static_cast<TranscriptionMode>(*index);
        return {};
      }
      default: {
        if (m.value.is_null()) return {};
        auto choice = read_stt_choice(m.value);
        if (!choice) return std::unexpected(choice.error());
        voice.online = std::move(*choice);
        return {};
      }
    }
  });
  if (!walked) return std::unexpected(walked.error());
  return voice;
}

// With no saved choice, a saved Groq key selects Groq, and otherwise OpenAI is used. In both cases
// model and base_url are left empty, so the provider's defaults apply.
SttChoice effective_stt_choice(const VoiceSettings& voice, const settings::AppSettings& settings) {
  if (voice.online) return *voice.online;
  SttChoice choice;
  choice.provider = saved_key(settings, key_name(SttProvider::Groq)).empty() ? SttProvider::OpenAi : SttProvider::Groq;
  return choice;
}

std::expected<SttEndpoint, SttError> resolve_stt_endpoint(const settings::AppSettings& settings,
                                                          const SttChoice& choice) {
  SttEndpoint endpoint;
  endpoint.provider = choice.provider;
  endpoint.use_flac = uploads_flac(choice.provider);
  endpoint.model = choice.model ? text::trim(*choice.model) : std::string();
  // A missing or blank model falls back to the provider's default, so an endpoint always names a
  // model.
  if (endpoint.model.empty()) endpoint.model = std::string(default_stt_model(choice.provider));

  // The built-in providers cannot run without their own key. A blank key is reported as
  // missing_api_key, naming the provider.
  if (choice.provider != SttProvider::Custom) {
    endpoint.api_key = saved_key(settings, key_name(choice.provider));
    if (endpoint.api_key.empty()) return std::unexpected(SttError::missing_api_key(std::string(label(choice.provider))));
    // The language-model provider of the same id may point at another server
    // (a proxy, say); its address counts only when it is one.
    const settings::PostProcessProvider* provider = find_provider(settings, stored_name(choice.provider));
    endpoint.base_url = provider && is_http_url(provider->base_url) ? provider->base_url
                                                                   : std::string(builtin_base_url(choice.provider));
    return endpoint;
  }

  // A custom provider needs an http(s) base URL. A missing or non-http URL is reported as
  // MissingEndpoint before any key is looked at.
  endpoint.base_url = choice.base_url ? text::trim(*choice.base_url) : std::string();
  if (endpoint.base_url.empty() || !is_http_url(endpoint.base_url))
    return std::unexpected(SttError(SttError::Kind::MissingEndpoint));
  endpoint.api_key = saved_key(settings, key_name(SttProvider::Custom));
  if (endpoint.api_key.empty()) {
    // A server that is also the custom language-model provider shares its key;
    // any other custom server may need none.
    const settings::PostProcessProvider* provider = find_provider(settings, "custom");
    if (provider && stt_endpoint_key(provider->base_url) == stt_endpoint_key(endpoint.base_url))
      endpoint.api_key = saved_key(settings, "custom");
  }
  return endpoint;
}

bool is_http_url(std::string_view text) {
  std::string trimmed = text::trim(text);
  std::string lower = text::ascii_lower(trimmed);
  return (lower.starts_with("http://") || lower.starts_with("https://")) && trimmed.size() >= 9;
}

std::string stt_endpoint_key(std::string_view base_url) {
  std::string trimmed = text::trim(base_url);
  std::string_view s = trimmed;
  auto drop_slashes = [&s] {
    while (s.ends_with('/')) s.remove_suffix(1);
  };
  drop_slashes();
  while (s.ends_with(kTranscriptionsPath)) s.remove_suffix(kTranscriptionsPath.size());
  drop_slashes();
  return text::ascii_lower(s);
}

VoiceEngine choose_voice_engine(std::optional<TranscriptionMode> mode, bool local_ready,
                                const settings::AppSettings& settings, const SttChoice& choice) {
  const VoiceEngine local{VoiceEngine::Kind::Local, std::nullopt, false, std::nullopt};
  // An unsaved mode behaves as Auto. Local mode always picks local, even when no model is ready.
  const TranscriptionMode m = mode.value_or(TranscriptionMode::Auto);
  if (m == TranscriptionMode::Local) return local;
  if (m == TranscriptionMode::Auto && local_ready) return local;
  auto endpoint = resolve_stt_endpoint(settings, choice);
  if (endpoint) {
    // Only online mode gets here with a ready local model, which then takes
    // over a take the service fails.
    return VoiceEngine{VoiceEngine::Kind::Online, std::move(*endpoint), local_ready, std::nullopt};
  }
  // Online mode with a ready local model falls back to it without a word.
  if (local_ready) return local;
  // The endpoint's error is carried along, so the reason the take cannot run can be shown.
  return VoiceEngine{VoiceEngine::Kind::Unavailable, std::nullopt, false, std::move(endpoint.error())};
}

// Missing clock and portable-directory dependencies are filled with the real ones, so the other
// members can call them without checking.
VoiceSettingsManager::VoiceSettingsManager(VoiceDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = real_clock();
  if (!deps_.portable_dir) deps_.portable_dir = [] { return portable_data_dir(); };
}

std::filesystem::path VoiceSettingsManager::store_path() const {
  // Without a portable data directory, the store file is a relative path and is resolved against
  // the working directory.
  if (auto dir = deps_.portable_dir()) return *dir / kVoiceStoreFile;
  return std::filesystem::path(kVoiceStoreFile);
}

// Returns false only when the value is unreadable and copying it aside failed. A readable value,
// or a successful copy, gives true.
bool VoiceSettingsManager::keep_if_unreadable(const shell::Store& store, const nlohmann::json& value) const {
  if (read_voice_settings(json::from_nlohmann(value))) return true;
  auto kept = shell::keep_undecodable_value(store, kVoiceKey, value, deps_.clock->wall_now());
  if (!kept) {
    log::warn(kVoiceTarget, "korva voice: the stored voice settings cannot be read and no copy of them could be kept: {}",
              kept.error());
    return false;
  }
  if (*kept) {
    log::warn(kVoiceTarget, "korva voice: the stored voice settings cannot be read; kept a copy in {}, using defaults",
              kept->value().string());
  }
  return true;
}

// Every failure gives the default settings: a store that will not open, a missing or null value,
// or an unreadable one. An unreadable value is copied aside but stays stored until the next save.
VoiceSettings VoiceSettingsManager::load() const {
  auto store = deps_.open_store(store_path());
  if (!store) return {};
  std::optional<nlohmann::json> value = (*store)->get(kVoiceKey);
  if (!value || value->is_null()) return {};
  if (auto voice = read_voice_settings(json::from_nlohmann(*value))) return std::move(*voice);
  keep_if_unreadable(**store, *value);
  return {};
}

std::expected<void, std::string> VoiceSettingsManager::save(const VoiceSettings& voice) const {
  auto store = deps_.open_store(store_path());
  if (!store) return std::unexpected(std::move(store.error()));
  // An unreadable stored value that could not be copied aside blocks the save, so that it is not
  // overwritten and lost.
  if (std::optional<nlohmann::json> stored = (*store)->get(kVoiceKey);
      stored && !stored->is_null() && !keep_if_unreadable(**store, *stored)) {
    return std::unexpected(std::string(
        "the stored voice settings cannot be read and could not be copied aside, so they are left in place"));
  }
  (*store)->set(std::string(kVoiceKey), voice_settings_json(voice));
  return {};
}

// A saved language that normalises to "" counts as unsaved, and the user's language is used
// instead.
std::string VoiceSettingsManager::effective_spoken_language() const {
  VoiceSettings voice = load();
  if (voice.spoken_language) {
    std::string code = deps_.normalize_language(*voice.spoken_language);
    if (!code.empty()) return code;
  }
  return deps_.user_language();
}

bool VoiceSettingsManager::local_model_ready(const std::string& model_id) const {
  // The id must be non-empty and the model_file_ready dependency must be set before that
  // dependency is asked.
  return !model_id.empty() && deps_.model_file_ready && deps_.model_file_ready(model_id);
}

VoiceEngine VoiceSettingsManager::resolve_voice_engine() const {
  VoiceSettings voice = load();
  settings::AppSettings settings = deps_.get_settings();
  return choose_voice_engine(voice.transcription, local_model_ready(settings.selected_model), settings,
                             effective_stt_choice(voice, settings));
}

// While the overlay is shown, the notice is stored instead of raised.
void raise_model_load_failed_notice(transcription::TranscriptionManager& manager, const std::string& model_id,
                                    const std::string& error) {
  transcription::Notice notice =
      manager.model_load_failed_notice(model_id, error, transcription::NoticeSource::Dictation);
  transcription::Host& host = manager.host();
  if (host.overlay_shown())
    host.store_notice(notice);
  else
    host.raise_notice(notice);
}

}  // namespace korva::online
