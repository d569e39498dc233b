// Readers of stored settings values: the enumerations, the sub-records and the
// optional and compound values of the record. Each takes one JSON value and
// gives the typed value or the error text of the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "settings/api_key_protection.h"
#include "settings/app_settings.h"

namespace korva::settings {

// General rule of an enumeration: its name as a string, or a one-member object
// whose value is null. Older names read as the value they stand for.
template <class E>
json::Result<E> read_enum(const json::Node& value) {
  auto index = json::read_unit_variant(value, EnumNames<E>::accepted);
  if (!index) return std::unexpected(index.error());
  return EnumNames<E>::meaning(*index);
}

// The log level: a name in any letter case, or the integers 1 (trace) to 5 (error).
json::Result<LogLevel> read_log_level(const json::Node& value);

// Name matchers for command arguments. The log level is lower-cased first; the
// other two compare exactly.
json::Result<ChineseScript> deserialize_chinese_script(std::string_view name);
json::Result<ModelUnloadTimeout> deserialize_model_unload_timeout(std::string_view name);
json::Result<LogLevel> deserialize_log_level(std::string_view name);

// Sub-records, as an object or as an array of member values in declaration order.
json::Result<ShortcutBinding> read_shortcut_binding(const json::Node& value);
json::Result<PostProcessProvider> read_post_process_provider(const json::Node& value);
json::Result<LLMPrompt> read_llm_prompt(const json::Node& value);

json::Result<BindingMap> read_bindings(const json::Node& value);
json::Result<std::vector<PostProcessProvider>> read_post_process_providers(const json::Node& value);
json::Result<std::vector<LLMPrompt>> read_post_process_prompts(const json::Node& value);
json::Result<TextMap> read_text_map(const json::Node& value);
// The text map with every stored key turned back into a plain key.
json::Result<SecretMap> read_api_keys(const json::Node& value, const ApiKeyProtection& protection);

// null for no channel, else a channel number up to 65535.
json::Result<std::optional<std::uint16_t>> read_selected_channel(const json::Node& value);

// A string is the device selector; null and numbers (an older form) give none.
json::Result<std::optional<std::string>> deserialize_transcribe_gpu_device(const json::Node& value);

inline constexpr std::string_view kGpuDeviceTypeError = "transcribe GPU device must be a string, integer, or null";

}  // namespace korva::settings
