/*
 * Describes the settings types to the IPC layer and registers the settings commands. enum_type
 * builds the schema of an enumeration from its stored names and attaches doc text looked up by
 * stored name; small per-type helpers supply that text. The Wire specialisations call the same
 * helpers, so an argument and a record field of one enumeration name the same registered type.
 * Every schema is defined through TypeRegistry::define under an identity qualified by kModule,
 * with a builder that receives the registry so it can define nested types.
 * register_settings_commands adds three synchronous commands that take the SettingsState as a
 * parameter named settings and answer from its store.
 */
#include "settings/commands.h"

#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "settings/app_state.h"
#include "settings/defaults.h"
#include "settings/json_form.h"
#include "settings/readers.h"

namespace korva::ipc {

namespace {

// The module part of every type identity defined in this file.
constexpr std::string_view kModule = "src/settings";

// Shorthands for the primitive schemas that the records below are built from.
SchemaType text() { return SchemaType::prim(PrimitiveKind::String); }
SchemaType boolean() { return SchemaType::prim(PrimitiveKind::Bool); }

// The docs of a settings enumeration: the type's and, by stored name, its
// values'; values not listed have none.
struct EnumDocs {
  // Passed to the registry as the description of the type as a whole.
  std::string_view type;
  // Pairs of stored name and doc text. A pair whose name matches no stored value is never used.
  std::vector<std::pair<std::string_view, std::string_view>> values;
};

// The declaration place of each enumeration is where it is described.
template <class E>
SchemaType enum_type(TypeRegistry& types, std::string_view name, const EnumDocs& docs = {},
                     std::source_location where = std::source_location::current()) {
  auto id = TypeIdentity::of(kModule, name);
  return types.define(id, docs.type, [&](TypeRegistry&) {
    std::vector<std::pair<std::string, std::string>> words;
    // Values keep the order of EnumNames<E>::stored. Each one takes the text of the last pair with
    // its name, or an empty doc when no pair matches; for ShortcutActivation, "toggle" gets the
    // press-to-start text.
    for (std::string_view stored : settings::EnumNames<E>::stored) {
      std::string doc;
      for (const auto& [value, text] : docs.values) {
        if (value == stored) doc = text;
      }
      words.emplace_back(std::string(stored), std::move(doc));
    }
    return plain_enum(id, std::move(words));
  }, where);
}

// The settings enumerations that the pages also send as arguments.
SchemaType shortcut_activation_type(TypeRegistry& types) {
  // Each doc text begins with a space and starts every further line with a space, the same layout
  // the record field docs below use.
  return enum_type<settings::ShortcutActivation>(
      types, "ShortcutActivation",
      {" How the transcribe shortcut's key events drive a recording.",
       {{"toggle", " Press to start, press again to stop."},
        {"push_to_talk", " Hold to record, release to stop."},
        {"hold_or_toggle",
         " Hold to record and release to stop, or tap to keep recording until the\n"
         " next press. Which one it was is decided by how long the key was held\n"
         " (`hold_threshold_ms`)."}}});
}

SchemaType language_detection_mode_type(TypeRegistry& types) {
  return enum_type<settings::LanguageDetectionMode>(
      types, "LanguageDetectionMode",
      {" When korva's spoken-language detector picks the language for Auto.",
       {{"when_needed", " Only for models that can't detect the language themselves."},
        {"always",
         " For every model except streaming ones, restricted to the languages\n"
         " the person speaks."}}});
}

SchemaType post_process_api_format_type(TypeRegistry& types) {
  return enum_type<settings::PostProcessApiFormat>(
      types, "PostProcessApiFormat",
      {" Request format a post-processing endpoint speaks. Built-in providers have a\n"
       " fixed format; only the custom provider lets the user change it.",
       {{"openai", " OpenAI-compatible Chat Completions (`/chat/completions`)"},
        {"anthropic", " Anthropic Messages (`/messages`)"}}});
}

SchemaType chinese_script_type(TypeRegistry& types) {
  return enum_type<settings::ChineseScript>(
      types, "ChineseScript",
      {" Script applied to Mandarin and Cantonese output. Traditional carries its region\n"
       " (Taiwan vs Hong Kong forms, e.g. \u88e1/\u88cf) rather than guessing it.",
       {{"as_transcribed", " Keep whatever script the model produced."},
        {"traditional_tw", " Traditional, Taiwan forms. Also reads legacy `traditional` (migrated on load)."},
        {"traditional_hk", " Traditional, in Hong Kong's standard forms."}}});
}

// Enumerations given no docs are registered with an empty type description and an empty doc for
// each value.
SchemaType vad_backend_type(TypeRegistry& types) { return enum_type<settings::VadBackend>(types, "VadBackend"); }

SchemaType accelerator_type(TypeRegistry& types) {
  return enum_type<settings::TranscribeAcceleratorSetting>(types, "TranscribeAcceleratorSetting");
}

SchemaType log_level_type(TypeRegistry& types) { return enum_type<settings::LogLevel>(types, "LogLevel"); }

SchemaType model_unload_timeout_type(TypeRegistry& types) {
  return enum_type<settings::ModelUnloadTimeout>(types, "ModelUnloadTimeout");
}

// id, label and base_url are required; the other four fields are marked optional, so a provider
// object may leave them out.
SchemaType provider_type(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "PostProcessProvider");
  return types.define(id, "", [&](TypeRegistry& reg) {
    // Marks a built field optional and returns the copy.
    auto optional = [](SchemaField f) {
      f.optional = true;
      return f;
    };
    // models_endpoint is both optional and nullable, so it may be absent or null. api_format
    // reuses the PostProcessApiFormat definition through the registry handed to this builder.
    return structure(id, {
                             field("id", text()),
                             field("label", text()),
                             field("base_url", text()),
                             optional(field("allow_base_url_edit", boolean())),
                             optional(field("models_endpoint", SchemaType::nullable(text()))),
                             optional(field("supports_structured_output", boolean())),
                             optional(field("api_format", post_process_api_format_type(reg))),
                         });
  });
}

// Delegates to the Wire specialisation, so the record field and prompt results share one LLMPrompt
// definition.
SchemaType prompt_type(TypeRegistry& types) { return Wire<settings::LLMPrompt>::schema(types); }

SchemaType secret_map_type(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "SecretMap");
  return types.define(id, "", [&](TypeRegistry&) {
    // A text-to-text map that is given its own name and identity, so it is registered as the named
    // SecretMap type rather than as a plain map like post_process_models.
    SchemaType body = SchemaType::map(text(), text());
    body.name = id.name;
    body.identity = id;
    return body;
  });
}

}  // namespace

nlohmann::json Wire<settings::LLMPrompt>::encode(const settings::LLMPrompt& prompt) {
  // nlohmann::json writes its members sorted by name, which is the record's order here.
  return nlohmann::json{{"id", prompt.id}, {"name", prompt.name}, {"prompt", prompt.prompt}};
}

SchemaType Wire<settings::LLMPrompt>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "LLMPrompt");
  return types.define(id, "", [&](TypeRegistry&) {
    return structure(id, {field("id", text()), field("name", text()), field("prompt", text())});
  });
}

// All five binding fields are required, unlike the fields of AppSettings, which are all optional.
SchemaType Wire<settings::ShortcutBinding>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "ShortcutBinding");
  return types.define(id, "", [&](TypeRegistry&) {
    return structure(id, {field("id", text()), field("name", text()), field("description", text()),
                          field("default_binding", text()), field("current_binding", text())});
  });
}

// Defines decode, encode and schema for one enumeration. Decoding goes through read_enum, encoding
// writes the stored name, and the schema comes from the describing helper passed in, so argument
// and record field share one type.
#define KORVA_SETTINGS_ENUM_WIRE(E, DESCRIBE)                                                         \
  json::Result<settings::E> Wire<settings::E>::decode(const json::Node& value) {                      \
    return settings::read_enum<settings::E>(value);                                                   \
  }                                                                                                   \
  nlohmann::json Wire<settings::E>::encode(settings::E value) { return std::string(settings::stored_name(value)); } \
  SchemaType Wire<settings::E>::schema(TypeRegistry& types) { return DESCRIBE(types); }
// LogLevel is not expanded through this macro because its decoding goes through read_log_level
// instead of read_enum.
KORVA_SETTINGS_ENUM_WIRE(ShortcutActivation, shortcut_activation_type)
KORVA_SETTINGS_ENUM_WIRE(LanguageDetectionMode, language_detection_mode_type)
KORVA_SETTINGS_ENUM_WIRE(ChineseScript, chinese_script_type)
KORVA_SETTINGS_ENUM_WIRE(VadBackend, vad_backend_type)
KORVA_SETTINGS_ENUM_WIRE(PostProcessApiFormat, post_process_api_format_type)
KORVA_SETTINGS_ENUM_WIRE(TranscribeAcceleratorSetting, accelerator_type)
KORVA_SETTINGS_ENUM_WIRE(ModelUnloadTimeout, model_unload_timeout_type)
#undef KORVA_SETTINGS_ENUM_WIRE

// The log level as an argument also takes any letter case and the numbers 1
// (trace) to 5 (error).
json::Result<settings::LogLevel> Wire<settings::LogLevel>::decode(const json::Node& value) {
  return settings::read_log_level(value);
}
nlohmann::json Wire<settings::LogLevel>::encode(settings::LogLevel value) {
  return std::string(settings::stored_name(value));
}
// Shares log_level_type with the log_level field of the record, so the argument and the field name
// one type.
SchemaType Wire<settings::LogLevel>::schema(TypeRegistry& types) { return log_level_type(types); }

// kDoc describes the record-wide fallback to defaults. To match it, each field below is marked
// optional as it is added.
SchemaType Wire<settings::AppSettings>::schema(TypeRegistry& types) {
  using namespace settings;
  auto id = TypeIdentity::of(kModule, "AppSettings");
  constexpr std::string_view kDoc =
      " A default for the whole record, backed by `get_default_settings()`, guarantees that every\n"
      " field, including ones added in the future, falls back to its default value when missing\n"
      " from a stored settings object, so a partial store can never fail the whole load;\n"
      " field-level defaults take precedence where present.";
  return types.define(id, kDoc, [&](TypeRegistry& r) {
    // p builds a primitive schema, opt_text is a nullable text and texts is a list of texts; all
    // three are reused across many fields.
    auto p = [](PrimitiveKind k) { return SchemaType::prim(k); };
    auto opt_text = SchemaType::nullable(text());
    auto texts = SchemaType::list(text());
    std::vector<SchemaField> f;
    // The doc defaults to empty, so a field added without one carries no description.
    auto add = [&f](std::string name, SchemaType type, std::string doc = {}) {
      SchemaField one = field(std::move(name), std::move(type), std::move(doc));
      one.optional = true;  // the record falls back to its defaults field by field
      f.push_back(std::move(one));
    };
    add("settings_schema_version", p(PrimitiveKind::Uint32),
        " Internal settings schema marker for one-time migrations. Fresh installs\n start at the current "
        "version; existing stores missing this key are\n treated as version 0 and migrated forward.");
    // The map values use the ShortcutBinding definition from its Wire specialisation, defined
    // through r.
    add("bindings", SchemaType::map(text(), Wire<ShortcutBinding>::schema(r)),
        " Defaults to empty on partial stores; the load path merges in the\n default bindings for any missing "
        "keys before the settings are used.");
    add("shortcut_activation", shortcut_activation_type(r),
        " Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are\n migrated from it in "
        "`apply_settings_migrations`.");
    add("hold_threshold_ms", p(PrimitiveKind::Uint64),
        " Hold-or-toggle only: a press held at least this long is push-to-talk,\n anything shorter is a tap "
        "that locks recording on.");
    add("audio_feedback", boolean());
    add("audio_feedback_volume", p(PrimitiveKind::Float32));
    // Enumerations without a Wire specialisation of their own are defined inline here by enum_type
    // and carry no docs.
    add("sound_theme", enum_type<SoundTheme>(r, "SoundTheme"));
    add("start_hidden", boolean());
    add("autostart_enabled", boolean());
    add("update_checks_enabled", boolean());
    add("show_whats_new_on_update", boolean());
    add("whats_new_last_seen_version", text(),
        " The app version whose What's New the user has already seen. Fresh installs\n default to the current "
        "version (nothing is \"new\" to them). Existing users\n upgrading from before this key existed are "
        "blanked by the migration so they\n see the current release's notes \u2014 see "
        "`apply_settings_migrations`.");
    add("selected_model", text());
    add("onboarding_completed", boolean());
    add("always_on_microphone", boolean());
    add("selected_microphone", opt_text);
    // The channel is a nullable 16-bit number, so null is a valid value distinct from any channel
    // index.
    add("selected_channel", SchemaType::nullable(p(PrimitiveKind::Uint16)),
        " Which input channel to use on the selected microphone device.\n None means \"average all "
        "channels\" (original behavior).");
    add("clamshell_microphone", opt_text);
    add("selected_output_device", opt_text);
    add("translate_to_english", boolean());
    add("selected_language", text());
    add("spoken_languages", texts,
        " Every language the person dictates in (codes, e.g. [\"en\", \"zh\"]),\n picked during onboarding. "
        "Empty until then.");
    add("overlay_position", enum_type<OverlayPosition>(r, "OverlayPosition"));
    add("debug_mode", boolean());
    add("log_level", log_level_type(r));
    add("custom_words", texts);
    add("model_unload_timeout", model_unload_timeout_type(r));
    add("word_correction_threshold", p(PrimitiveKind::Float64));
    add("history_limit", p(PrimitiveKind::Size));
    add("recording_retention_period", enum_type<RecordingRetentionPeriod>(r, "RecordingRetentionPeriod"));
    add("paste_method", enum_type<PasteMethod>(r, "PasteMethod"));
    add("clipboard_handling", enum_type<ClipboardHandling>(r, "ClipboardHandling"));
    add("auto_submit", boolean());
    add("auto_submit_key", enum_type<AutoSubmitKey>(r, "AutoSubmitKey"));
    add("post_process_enabled", boolean());
    add("post_process_provider_id", text());
    // Each list entry uses the provider schema, whose own optional fields may be left out.
    add("post_process_providers", SchemaType::list(provider_type(r)));
    // The API keys use the named SecretMap type instead of the plain text map used for
    // post_process_models.
    add("post_process_api_keys", secret_map_type(r));
    add("post_process_models", SchemaType::map(text(), text()));
    add("post_process_prompts", SchemaType::list(prompt_type(r)));
    add("post_process_selected_prompt_id", opt_text);
    add("mute_while_recording", boolean());
    add("append_trailing_space", boolean());
    add("app_language", text());
    add("theme", enum_type<Theme>(r, "Theme"));
    add("experimental_enabled", boolean());
    add("lazy_stream_close", boolean());
    add("airpods_mode", boolean(),
        " Experimental, macOS only: move a Bluetooth headset (AirPods) to this\n Mac while recording, so its "
        "microphone does not return silence while\n another Apple device is playing through it.");
    // Only the value none carries a doc; the type description and the other values are left empty.
    add("keyboard_implementation",
        enum_type<KeyboardImplementation>(r, "KeyboardImplementation",
                                          {"",
                                           {{"none",
                                             " No built-in global shortcuts; trigger korva via CLI flags or signals\n"
                                             " (e.g. from a Wayland compositor keybinding)."}}}));
    add("show_tray_icon", boolean());
    add("paste_delay_ms", p(PrimitiveKind::Uint64));
    add("paste_delay_after_ms", p(PrimitiveKind::Uint64));
    add("reliable_paste", boolean(),
        " Debug-gated (\"beta\") receipt-sequenced paste: restore the clipboard only\n after the target app "
        "actually reads the transcript, instead of after a\n fixed delay. See `paste_tx`. macOS and Windows "
        "only.");
    add("typing_tool", enum_type<TypingTool>(r, "TypingTool"));
    add("external_script_path", opt_text);
    add("filler_word_removal_enabled", boolean());
    add("custom_filler_words", SchemaType::nullable(texts));
    add("chinese_script", chinese_script_type(r),
        " Fresh installs default from the OS locale; existing stores are migrated\n in "
        "`apply_settings_migrations`.");
    add("transcribe_accelerator", accelerator_type(r));
    add("transcribe_gpu_device", opt_text,
        " Stable transcribe.cpp device selector. This is derived from the backend's\n `device_id` when "
        "available (or its name for backends such as Metal),\n never from the process-local device registry "
        "index.");
    add("extra_recording_buffer_ms", p(PrimitiveKind::Uint64));
    add("vad_enabled", boolean());
    add("vad_backend", vad_backend_type(r),
        " Experimental detector implementation. Silero remains the stable default.");
    add("long_form_chunking", boolean(),
        " Decode long audio in chunks cut at pauses, for models whose accuracy\n degrades on long audio. "
        "Independent of `vad_enabled`, which only\n decides whether silence is dropped from recordings.");
    add("language_detection", language_detection_mode_type(r));
    add("language_detection_window_secs", p(PrimitiveKind::Uint32),
        " Seconds of speech the language detector hears (debug). Read through\n "
        "[`AppSettings::language_detection_window_samples`], which clamps it.");
    add("overlay_style", enum_type<OverlayStyle>(r, "OverlayStyle"),
        " Which recording overlay to show: None / Minimal / Live. Streaming mode is\n not gated on this "
        "\u2014 that follows model capability. Migrated from the old\n `overlay_position` (position `none` "
        "\u2192 style `None`).");
    // The fields are handed over in the order they were added, which is the order the record
    // description lists them in.
    return structure(id, std::move(f));
  });
}

}  // namespace korva::ipc

namespace korva::settings {

// Each handler receives the shared SettingsState that the registry resolves for the parameter
// named settings, and runs synchronously.
void register_settings_commands(ipc::Registry& registry) {
  using ipc::Fallible;
  using Response = ipc::Prewritten<AppSettings>;

  // Every call reads the store again (salvage, migrations, write-back).
  registry.add({"get_app_settings", ipc::Kind::Sync, ""}, ipc::params(ipc::state<SettingsState>("settings")),
               [](std::shared_ptr<SettingsState> state) -> Fallible<Response> {
                 // Wire<AppSettings> has only a schema, so the response text is written by
                 // respond_app_settings and carried as Prewritten.
                 return Response{respond_app_settings(state->store().get_settings())};
               });

  // A fresh default record; nothing is stored.
  registry.add({"get_default_settings", ipc::Kind::Sync, ""}, ipc::params(ipc::state<SettingsState>("settings")),
               [](std::shared_ptr<SettingsState> state) -> Fallible<Response> {
                 return Response{respond_app_settings(state->store().default_settings())};
               });

  // Answers true while no retention choice has been made; the hold is the negation of
  // retention_chosen, and a plain bool result needs no Fallible wrapper.
  registry.add({"get_retention_hold", ipc::Kind::Sync, ""}, ipc::params(ipc::state<SettingsState>("settings")),
               [](std::shared_ptr<SettingsState> state) -> bool { return !state->store().retention_chosen(); });
}

}  // namespace korva::settings
