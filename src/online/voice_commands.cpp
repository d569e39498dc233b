/*
 * Builds the voice-settings view for the settings page and the welcome screen, and registers the
 * commands that change it. The Wire specialisations decode the mode, the provider and the online
 * choice from command arguments, and describe every type in the schema; encoding reuses the stored
 * names from voice_settings.cpp, so what is sent matches what is stored. get_voice gathers the
 * saved voice settings, the model catalogue and the app settings from one VoiceSettingsManager.
 * Each setter goes through change_voice, so a fresh load, the change, the save and the event
 * always happen in that order.
 */
#include "online/voice_commands.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "transcription/language_plan.h"

namespace korva::ipc {

namespace {

// Module paths that become part of each schema type's identity, so that types defined under
// different paths stay distinct in the TypeRegistry.
constexpr std::string_view kVoiceModule = "src/korva/voice/engine";
constexpr std::string_view kCommandsModule = "src/korva/voice/commands";
constexpr std::string_view kModelModule = "src/korva/voice/model";
constexpr std::string_view kSttModule = "src/korva/stt/config";

// decode casts the index of the matched word straight to the enum. The order of these words must
// therefore follow the declaration order of TranscriptionMode and SttProvider; it is the same
// order as kModeNames and kProviderNames in voice_settings.cpp.
constexpr std::array<std::string_view, 3> kModeWords{"local", "online", "auto"};
constexpr std::array<std::string_view, 3> kProviderWords{"openai", "groq", "custom"};

SchemaType text() { return SchemaType::prim(PrimitiveKind::String); }
SchemaType boolean() { return SchemaType::prim(PrimitiveKind::Bool); }

}  // namespace

// read_unit_variant gives the position of the matching word in kModeWords. Any error, such as an
// unknown word or a value of the wrong type, is passed back unchanged.
json::Result<online::TranscriptionMode> Wire<online::TranscriptionMode>::decode(const json::Node& v) {
  auto index = json::read_unit_variant(v, kModeWords);
  if (!index) return std::unexpected(index.error());
  return static_cast<online::TranscriptionMode>(*index);
}
// stored_name indexes the same three words, so encode and decode round-trip: for example, Auto
// encodes to "auto", which decodes to index 2.
nlohmann::json Wire<online::TranscriptionMode>::encode(online::TranscriptionMode v) {
  return std::string(online::stored_name(v));
}
SchemaType Wire<online::TranscriptionMode>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kVoiceModule, "TranscriptionMode");
  return types.define(id, " How the speak shortcut transcribes what the user says.", [&](TypeRegistry&) {
    return plain_enum(id, {{"local", ""}, {"online", ""}, {"auto", ""}});
  });
}

json::Result<online::SttProvider> Wire<online::SttProvider>::decode(const json::Node& v) {
  auto index = json::read_unit_variant(v, kProviderWords);
  if (!index) return std::unexpected(index.error());
  return static_cast<online::SttProvider>(*index);
}
nlohmann::json Wire<online::SttProvider>::encode(online::SttProvider v) { return std::string(online::stored_name(v)); }
SchemaType Wire<online::SttProvider>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kSttModule, "SttProvider");
  return types.define(id, " Online transcription services korva knows.", [&](TypeRegistry&) {
    return plain_enum(id, {{"openai", ""},
                           {"groq", ""},
                           {"custom", " Any server with an OpenAI-compatible `/audio/transcriptions` route."}});
  });
}

// This delegates to the stored-settings reader. A choice must carry a provider, while model and
// base_url may be missing or null; the schema below marks those two as optional and nullable to
// match.
json::Result<online::SttChoice> Wire<online::SttChoice>::decode(const json::Node& v) { return online::read_stt_choice(v); }
SchemaType Wire<online::SttChoice>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kSttModule, "SttChoice");
  constexpr std::string_view kDoc =
      " The user's choice of online transcription, as the voice settings store it.\n"
      " It holds no key: the keys stay in `post_process_api_keys`.";
  return types.define(id, kDoc, [&](TypeRegistry& r) {
    // This copies the field and sets only its optional flag, which keeps the declarations in the
    // list below short.
    auto optional = [](SchemaField f) {
      f.optional = true;  // a stored choice may lack it
      return f;
    };
    return structure(id, {field("provider", Wire<online::SttProvider>::schema(r)),
                          optional(field("model", SchemaType::nullable(text()),
                                         " `None` or blank: the provider's default model.")),
                          optional(field("base_url", SchemaType::nullable(text()),
                                         " Custom server only, e.g. `http://localhost:8000/v1`. A full\n"
                                         " `.../audio/transcriptions` URL works too."))});
  });
}

SchemaType Wire<online::VoiceModel>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModelModule, "VoiceModel");
  return types.define(id, " A voice model as korva's settings and welcome screen show it.", [&](TypeRegistry&) {
    return structure(id, {field("id", text()), field("name", text()),
                          field("size_mb", SchemaType::prim(PrimitiveKind::Uint32)),
                          field("is_downloaded", boolean()), field("is_downloading", boolean()),
                          field("knows_language", boolean(), " The model transcribes the spoken language."),
                          field("forced_language", boolean(),
                                " The spoken language is forced (else the model detects it).")});
  });
}

SchemaType Wire<online::SavedKeys>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "SavedKeys");
  return types.define(id, "", [&](TypeRegistry&) {
    return structure(id, {field("openai", boolean()), field("groq", boolean()), field("custom", boolean())});
  });
}

SchemaType Wire<online::TranscriptionOverview>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "TranscriptionOverview");
  return types.define(id, " Which engine the speak shortcut transcribes with.", [&](TypeRegistry& r) {
    return structure(
        id, {field("mode", Wire<online::TranscriptionMode>::schema(r),
                   " The mode shown as selected (saved, or the default)."),
             field("local_ready", boolean(), " A local model is installed."),
             field("online", Wire<online::SttChoice>::schema(r), " The online provider (saved, or the default)."),
             field("keys", Wire<online::SavedKeys>::schema(r),
                   " Whether a key is saved for each provider. Never the key."),
             field("default_model", text(), " The online provider's default model."),
             field("uses", text(), " What a take pressed now would use: `local`, `online`, or `none`."),
             field("online_problem", SchemaType::nullable(text()),
                   " Why online transcription can't run with this setup, as a\n"
                   " `SttError::code()` (`missing_api_key`, `missing_endpoint`), if so.")});
  });
}

SchemaType Wire<online::VoiceOverview>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "VoiceOverview");
  return types.define(id, "", [&](TypeRegistry& r) {
    return structure(
        id, {field("spoken_language", SchemaType::nullable(text()),
                   " Saved spoken language; `None` = the user's language."),
             field("effective_spoken_language", text(), " The language actually spoken (saved or the user's)."),
             field("current", SchemaType::nullable(Wire<online::VoiceModel>::schema(r)),
                   " The model selected for transcription, if any."),
             field("recommended", SchemaType::nullable(Wire<online::VoiceModel>::schema(r)),
                   " The model korva proposes for the spoken language, if the catalog has\n"
                   " one that knows it."),
             field("transcription", Wire<online::TranscriptionOverview>::schema(r),
                   " Local or online transcription.")});
  });
}

}  // namespace korva::ipc

namespace korva::online {

namespace {

using Json = nlohmann::ordered_json;

// An absent text becomes JSON null, which is how the overview's nullable fields appear on the
// wire.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The member names and their order mirror the VoiceModel schema above. A model that is absent
// becomes null, matching the nullable "current" and "recommended" fields.
Json model_json(const std::optional<VoiceModel>& m) {
  if (!m) return nullptr;
  return {{"id", m->id},
          {"name", m->name},
          {"size_mb", m->size_mb},
          {"is_downloaded", m->is_downloaded},
          {"is_downloading", m->is_downloading},
          {"knows_language", m->knows_language},
          {"forced_language", m->forced_language}};
}

// A model with an empty language list counts as knowing every language. Otherwise the spoken
// language must match one entry of its list.
bool knows(const catalog::ModelInfo& model, std::string_view language) {
  return model.supported_languages.empty() ||
         transcription::find_matching_language(language, model.supported_languages).has_value();
}

// `id` is the model `name` itself, or a hub file of it: a path whose folder
// (the second-to-last segment) is the name followed by "-gguf", the name in
// any ASCII case.
bool is_model_named(std::string_view id, std::string_view name) {
  // Worked example with id "org/Parakeet-Ultra-gguf/model.gguf" and name "parakeet-ultra". The
  // folder is "Parakeet-Ultra-gguf", which has 19 characters, that is 14 + 5. It ends in "-gguf",
  // and its first 14 characters, lowercased, equal the name. Only the folder is lowercased, so
  // `name` must already be lower case to match. An id with no slash matches only by exact
  // equality.
  if (id == name) return true;
  std::size_t last = id.rfind('/');
  if (last == std::string_view::npos) return false;
  std::string_view folder = id.substr(0, last);
  // This keeps only the segment after the folder's own last slash. When there is no slash, as in
  // "Parakeet-Ultra-gguf/model.gguf", the whole prefix is the folder.
  folder = folder.substr(folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/') + 1);
  return folder.size() == name.size() + 5 && folder.ends_with("-gguf") &&
         text::ascii_lower(folder.substr(0, name.size())) == name;
}

// A key made only of whitespace counts as not saved, the same way saved_key treats it once
// trimmed.
bool has_key(const settings::AppSettings& s, SttProvider provider) {
  auto it = s.post_process_api_keys.entries.find(std::string(key_name(provider)));
  return it != s.post_process_api_keys.entries.end() && !text::is_blank(it->second);
}

// Trimmed text, or none when the text is missing or blank. " whisper-1 " becomes "whisper-1", and
// "   " becomes none.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Loads, changes and saves "voice"; announced only once stored.
std::expected<void, std::string> change_voice(const VoiceSettingsManager& voice,
                                              const std::function<void(VoiceSettings&)>& change) {
  // The change is applied to a fresh load, so every field it does not touch keeps its stored
  // value. A failed save returns its message, and in that case no change event is sent.
  VoiceSettings settings = voice.load();
  change(settings);
  if (auto saved = voice.save(settings); !saved) return saved;
  voice.emit_changed();
  return {};
}

}  // namespace

// The provider is written by its stored name, the same form that Wire<SttProvider> decodes. Absent
// model and base_url values become null.
Json to_json(const VoiceOverview& o) {
  const TranscriptionOverview& t = o.transcription;
  Json transcription = {{"mode", t.mode},
                        {"local_ready", t.local_ready},
                        {"online",
                         {{"provider", std::string(stored_name(t.online.provider))},
                          {"model", optional_text(t.online.model)},
                          {"base_url", optional_text(t.online.base_url)}}},
                        {"keys", {{"openai", t.keys.openai}, {"groq", t.keys.groq}, {"custom", t.keys.custom}}},
                        {"default_model", t.default_model},
                        {"uses", t.uses},
                        {"online_problem", optional_text(t.online_problem)}};
  return {{"spoken_language", optional_text(o.spoken_language)},
          {"effective_spoken_language", o.effective_spoken_language},
          {"current", model_json(o.current)},
          {"recommended", model_json(o.recommended)},
          {"transcription", std::move(transcription)}};
}

VoiceModel make_voice_model(const catalog::ModelInfo& model, std::string_view language) {
  VoiceModel v;
  v.id = model.id;
  v.name = model.name;
  // Catalogue sizes are 64-bit. A size of 5,000,000,000 MB becomes 4,294,967,295 instead of
  // wrapping around to a small number.
  v.size_mb = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(model.size_mb, std::numeric_limits<std::uint32_t>::max()));
  v.is_downloaded = model.is_downloaded;
  v.is_downloading = model.is_downloading;
  v.knows_language = knows(model, language);
  // A model with no language list knows every language but is never forced. Forcing also needs the
  // model to support language selection and to know the spoken language.
  v.forced_language = model.supports_language_selection && v.knows_language && !model.supported_languages.empty();
  return v;
}

std::optional<VoiceModel> recommended_voice_model(const std::vector<catalog::ModelInfo>& models,
                                                  std::string_view language) {
  // The order of this list is the preference: parakeet-ultra first, then whisper-large-v3-turbo.
  // Only the first catalogue entry of each name is checked. If that entry does not know the
  // language, the next name is tried, even when a later entry with the same name would know it.
  for (std::string_view name : {"parakeet-ultra", "whisper-large-v3-turbo"}) {
    auto first = std::find_if(models.begin(), models.end(),
                              [&](const catalog::ModelInfo& m) { return is_model_named(m.id, name); });
    if (first != models.end() && knows(*first, language)) return make_voice_model(*first, language);
  }
  return std::nullopt;
}

// load runs here and again inside effective_spoken_language, so the saved settings are read from
// the store twice for one overview.
VoiceOverview get_voice(const VoiceSettingsManager& voice) {
  VoiceOverview o;
  VoiceSettings saved = voice.load();
  o.spoken_language = saved.spoken_language;
  o.effective_spoken_language = voice.effective_spoken_language();

  std::vector<catalog::ModelInfo> models = voice.models();
  settings::AppSettings settings = voice.settings();
  // When no model is selected, or the selected id is not in the catalogue, current stays empty.
  if (!settings.selected_model.empty()) {
    auto it = std::find_if(models.begin(), models.end(),
                           [&](const catalog::ModelInfo& m) { return m.id == settings.selected_model; });
    if (it != models.end()) o.current = make_voice_model(*it, o.effective_spoken_language);
  }
  o.recommended = recommended_voice_model(models, o.effective_spoken_language);

  TranscriptionOverview& t = o.transcription;
  // A model counts as ready only when a model is selected and its file is ready; see
  // local_model_ready.
  t.local_ready = voice.local_model_ready(settings.selected_model);
  t.online = effective_stt_choice(saved, settings);
  // These are the same inputs that resolve_voice_engine passes to choose_voice_engine, so "uses"
  // reports exactly what a take started now would do.
  t.uses = std::string(engine_text(choose_voice_engine(saved.transcription, t.local_ready, settings, t.online).kind));
  // This is set whenever the online choice cannot resolve, even in local mode, so the page can
  // warn about the setup before the user switches to online.
  if (auto endpoint = resolve_stt_endpoint(settings, t.online); !endpoint)
    t.online_problem = std::string(endpoint.error().code());
  // This is the mode shown when none is saved. choose_voice_engine treats an unsaved mode as Auto,
  // which picks a ready local model anyway, so showing "local" agrees with "uses".
  t.mode = saved.transcription ? std::string(stored_name(*saved.transcription)) : t.local_ready ? "local" : "auto";
  t.default_model = std::string(default_stt_model(t.online.provider));
  t.keys = SavedKeys{has_key(settings, SttProvider::OpenAi), has_key(settings, SttProvider::Groq),
                     has_key(settings, SttProvider::Custom)};
  return o;
}

std::expected<void, std::string> set_spoken_language(const VoiceSettingsManager& voice,
                                                     const std::optional<std::string>& language) {
  // Null, or text that normalises to "", is stored as no language. effective_spoken_language then
  // falls back to the user's language.
  std::string code = language ? voice.normalize_language(*language) : std::string();
  return change_voice(voice, [&](VoiceSettings& v) {
    v.spoken_language = code.empty() ? std::nullopt : std::optional(code);
  });
}

std::expected<void, std::string> set_transcription_mode(const VoiceSettingsManager& voice, TranscriptionMode mode) {
  return change_voice(voice, [&](VoiceSettings& v) { v.transcription = mode; });
}

std::expected<void, std::string> set_online_transcription(const VoiceSettingsManager& voice, SttChoice choice) {
  // The base URL is kept whatever the provider; only custom reads it, and a bad
  // one shows as missing_endpoint in the overview.
  choice.model = trimmed_or_none(choice.model);
  // The choice is taken by value, so trimming it here does not touch the caller's copy.
  choice.base_url = trimmed_or_none(choice.base_url);
  return change_voice(voice, [&](VoiceSettings& v) { v.online = choice; });
}

// An empty key is still stored, as an empty entry. has_key and saved_key read such an entry as "no
// key", which is what makes an empty key act as a removal.
void set_transcription_key(const VoiceSettingsManager& voice, SttProvider provider, std::string_view key) {
  std::string trimmed = text::trim(key);
  const bool saved = !trimmed.empty();
  voice.update_settings([&](settings::AppSettings& s) {
    s.post_process_api_keys.entries.insert_or_assign(std::string(key_name(provider)), std::move(trimmed));
  });
  log::info(kVoiceCommandsTarget, "korva voice: {} key {}", label(provider), saved ? "saved" : "removed");
  voice.emit_changed();
}

void register_voice_commands(ipc::Registry& reg) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Unit;
  using Voice = std::shared_ptr<VoiceSettingsManager>;
  // The first parameter of each command is the VoiceSettingsManager managed under the name
  // "voice_settings".
  auto voice = [] { return ipc::state<VoiceSettingsManager>("voice_settings"); };
  // This turns a setter's result into the command result, moving the error message across
  // unchanged.
  auto unit = [](std::expected<void, std::string> r) -> Fallible<Unit> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Unit{};
  };

  reg.add({"korva_get_voice", Kind::Sync, ""}, ipc::params(voice()),
          [](Voice v) -> ipc::Prewritten<VoiceOverview> {
            // The overview is sent already serialised: compact, with non-ASCII text left
            // unescaped. Invalid UTF-8 is replaced instead of throwing while dumping.
            return {to_json(get_voice(*v)).dump(-1, ' ', false, Json::error_handler_t::replace)};
          });
  // Null: speak in the user's language. The docs of these commands are their rows'.
  reg.add({"korva_set_spoken_language", Kind::Sync, ""},
          ipc::params(voice(), ipc::arg<std::optional<std::string>>("language")),
          [unit](Voice v, std::optional<std::string> language) { return unit(set_spoken_language(*v, language)); });
  reg.add({"korva_set_transcription_mode", Kind::Sync, ""},
          ipc::params(voice(), ipc::arg<TranscriptionMode>("mode")),
          [unit](Voice v, TranscriptionMode mode) { return unit(set_transcription_mode(*v, mode)); });
  reg.add({"korva_set_online_transcription", Kind::Sync, ""}, ipc::params(voice(), ipc::arg<SttChoice>("choice")),
          [unit](Voice v, SttChoice choice) { return unit(set_online_transcription(*v, std::move(choice))); });
  // An empty key removes it.
  reg.add({"korva_set_transcription_key", Kind::Sync, ""},
          ipc::params(voice(), ipc::arg<SttProvider>("provider"), ipc::arg<std::string>("key")),
          [](Voice v, SttProvider provider, std::string key) -> Fallible<Unit> {
            // Saving a key reports no failure, so this command always returns success.
            set_transcription_key(*v, provider, key);
            return Unit{};
          });
}

}  // namespace korva::online
