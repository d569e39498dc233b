/*
 * Turns parsed JSON nodes into the typed values of the settings record. Each reader checks the
 * node's kind, hands scalars to the json readers and turns a failure into an error placed at the
 * node's end. Sub-records go through read_struct with a lambda that fills the field at a given
 * position of the matching name array. Lists and maps stop at the first element that fails and
 * pass its error on. Enumerations are matched through EnumNames, whose meaning table lets several
 * accepted names give one value.
 */
#include "settings/readers.h"

#include <array>
#include <span>

#include "base/text.h"
#include "settings/struct_reader.h"

namespace korva::settings {

namespace {

using json::Node;
using json::Result;

// Places the error at the end field of the offending node.
json::Error error_at(const Node& value, std::string message) { return json::Error{std::move(message), value.end}; }

// Positions in these arrays are the indexes the reader lambdas switch on; reordering one without
// its switch puts values into the wrong fields.
constexpr std::array<std::string_view, 5> kBindingFields{"id", "name", "description", "default_binding",
                                                         "current_binding"};
constexpr std::array<std::string_view, 7> kProviderFields{
    "id", "label", "base_url", "allow_base_url_edit", "models_endpoint", "supports_structured_output", "api_format"};
constexpr std::array<std::string_view, 3> kPromptFields{"id", "name", "prompt"};

// The target is written only on success, so a failed read leaves the field as it was and only the
// error goes on.
template <class T>
Result<void> assign(T& target, Result<T> r) {
  if (!r) return std::unexpected(r.error());
  target = std::move(*r);
  return {};
}

// A linear search; the found position goes through meaning, so an older accepted name reads as its
// current value. A miss gives an unknown-variant error listing the accepted names, with a default
// position.
template <class E>
Result<E> match_name(std::string_view name) {
  for (std::size_t i = 0; i < EnumNames<E>::accepted.size(); ++i) {
    if (EnumNames<E>::accepted[i] == name) return EnumNames<E>::meaning(i);
  }
  return std::unexpected(json::Error{json::unknown_variant(name, EnumNames<E>::accepted), {}});
}

}  // namespace

Result<LogLevel> read_log_level(const Node& value) {
  constexpr std::string_view kExpected = "a string or integer representing log level";
  switch (value.kind) {
    case json::Kind::String: {
      auto level = deserialize_log_level(value.text);
      // The name matcher's error has no position, so its message is rewrapped at this node.
      if (!level) return std::unexpected(error_at(value, level.error().message));
      return level;
    }
    case json::Kind::Unsigned:
      // The integers map onto the enumeration's values counted from 0: 1 gives value 0, 5 gives
      // value 4. 0 or 6 fails as out of range, and any other kind falls to the type error.
      if (value.u >= 1 && value.u <= 5) return static_cast<LogLevel>(value.u - 1);
      return std::unexpected(error_at(value, json::invalid_value(json::describe(value), "1-5")));
    default:
      return std::unexpected(error_at(value, json::invalid_type(json::describe(value), kExpected)));
  }
}

Result<ChineseScript> deserialize_chinese_script(std::string_view name) { return match_name<ChineseScript>(name); }

Result<ModelUnloadTimeout> deserialize_model_unload_timeout(std::string_view name) {
  return match_name<ModelUnloadTimeout>(name);
}

Result<LogLevel> deserialize_log_level(std::string_view name) {
  auto level = match_name<LogLevel>(text::to_lower(name));
  if (level) return level;
  // The error quotes the name as it came.
  return std::unexpected(json::Error{json::unknown_variant(name, EnumNames<LogLevel>::accepted), {}});
}

Result<ShortcutBinding> read_shortcut_binding(const Node& value) {
  ShortcutBinding b;
  return read_struct<ShortcutBinding>(
      value, "ShortcutBinding", kBindingFields, kBindingFields.size(), b,
      [](std::size_t index, const Node& v, ShortcutBinding& out) -> Result<void> {
        switch (index) {
          case 0: return assign(out.id, json::read_string(v));
          case 1: return assign(out.name, json::read_string(v));
          case 2: return assign(out.description, json::read_string(v));
          case 3: return assign(out.default_binding, json::read_string(v));
          // The default branch takes the last field, index 4; each switch here ends the same way.
          default: return assign(out.current_binding, json::read_string(v));
        }
      });
}

Result<PostProcessProvider> read_post_process_provider(const Node& value) {
  PostProcessProvider p;
  return read_struct<PostProcessProvider>(
      value, "PostProcessProvider", kProviderFields, 3, p,
      [](std::size_t index, const Node& v, PostProcessProvider& out) -> Result<void> {
        switch (index) {
          case 0: return assign(out.id, json::read_string(v));
          case 1: return assign(out.label, json::read_string(v));
          case 2: return assign(out.base_url, json::read_string(v));
          case 3: return assign(out.allow_base_url_edit, json::read_bool(v));
          case 4: return assign(out.models_endpoint, json::read_optional_string(v));
          case 5: return assign(out.supports_structured_output, json::read_bool(v));
          default: return assign(out.api_format, read_enum<PostProcessApiFormat>(v));
        }
      });
}

Result<LLMPrompt> read_llm_prompt(const Node& value) {
  LLMPrompt p;
  return read_struct<LLMPrompt>(value, "LLMPrompt", kPromptFields, kPromptFields.size(), p,
                                [](std::size_t index, const Node& v, LLMPrompt& out) -> Result<void> {
                                  switch (index) {
                                    case 0: return assign(out.id, json::read_string(v));
                                    case 1: return assign(out.name, json::read_string(v));
                                    default: return assign(out.prompt, json::read_string(v));
                                  }
                                });
}

Result<BindingMap> read_bindings(const Node& value) {
  if (value.kind != json::Kind::Object) {
    return std::unexpected(error_at(value, json::invalid_type(json::describe(value), "a map")));
  }
  BindingMap map;
  for (const json::Member& m : value.members) {
    auto binding = read_shortcut_binding(m.value);
    if (!binding) return std::unexpected(binding.error());
    // The map key is the member name, not the binding's id field; should a name repeat, the later
    // member replaces the earlier.
    map.insert_or_assign(m.name, std::move(*binding));
  }
  return map;
}

namespace {

template <class T, class Read>
Result<std::vector<T>> read_list(const Node& value, Read read) {
  if (value.kind != json::Kind::Array) {
    return std::unexpected(error_at(value, json::invalid_type(json::describe(value), "a sequence")));
  }
  std::vector<T> out;
  // A failing item ends the read with that item's error, dropping the items read so far.
  out.reserve(value.items.size());
  for (const Node& item : value.items) {
    auto r = read(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

Result<std::vector<PostProcessProvider>> read_post_process_providers(const Node& value) {
  return read_list<PostProcessProvider>(value, read_post_process_provider);
}

Result<std::vector<LLMPrompt>> read_post_process_prompts(const Node& value) {
  return read_list<LLMPrompt>(value, read_llm_prompt);
}

Result<TextMap> read_text_map(const Node& value) {
  if (value.kind != json::Kind::Object) {
    return std::unexpected(error_at(value, json::invalid_type(json::describe(value), "a map")));
  }
  TextMap map;
  for (const json::Member& m : value.members) {
    auto text = json::read_string(m.value);
    if (!text) return std::unexpected(text.error());
    // Every value must be a string; the first that is not fails the whole map.
    map.insert_or_assign(m.name, std::move(*text));
  }
  return map;
}

Result<SecretMap> read_api_keys(const Node& value, const ApiKeyProtection& protection) {
  auto stored = read_text_map(value);
  if (!stored) return std::unexpected(stored.error());
  SecretMap keys;
  // Provider names are kept as stored; only the values pass through unprotect.
  for (auto& [provider, text] : *stored) keys.entries.emplace(provider, protection.unprotect(text));
  return keys;
}

Result<std::optional<std::uint16_t>> read_selected_channel(const Node& value) {
  // Null is the only form for no channel; any other value is left to read_u16, and its failure is
  // passed on.
  if (value.is_null()) return std::optional<std::uint16_t>();
  auto channel = json::read_u16(value);
  if (!channel) return std::unexpected(channel.error());
  return std::optional<std::uint16_t>(*channel);
}

Result<std::optional<std::string>> deserialize_transcribe_gpu_device(const Node& value) {
  // Numbers of every kind, the older index form, read as no device, in step with the migration
  // that drops the device for older schema versions. A string is kept as it is, even when empty;
  // booleans, arrays and objects fail.
  if (value.is_null() || value.is_number()) return std::optional<std::string>();
  if (value.kind == json::Kind::String) return std::optional<std::string>(value.text);
  return std::unexpected(error_at(value, std::string(kGpuDeviceTypeError)));
}

}  // namespace korva::settings
