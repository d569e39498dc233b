/*
 * Pins down the exact outcome of the settings enumeration readers. Each JSON input is parsed with
 * nlohmann, converted to json::Node and read as one enumeration. The result is rendered as the
 * value's stored name or as "error: " plus the message, and the table compares whole strings.
 * Other tests check that every stored name reads back to the same value and that the plain-string
 * matchers for command arguments follow the same rules. They also check that debug_name gives
 * variant identifiers. Log level uses its own reader because it also accepts integers and any
 * letter case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/readers.h"

namespace korva::settings {
namespace {

// nlohmann::json::parse throws on malformed text, so every table input must be valid JSON.
json::Node node(const char* text) { return json::from_nlohmann(nlohmann::json::parse(text)); }

// Reads `json_text` as the enumeration E and renders the outcome: the stored
// name of the value, or "error: " and the text.
template <class E>
std::string outcome(const char* json_text) {
  // Only the error's message is used, so the table holds the reader's text exactly, with "error: "
  // put in front.
  auto r = read_enum<E>(node(json_text));
  if (!r) return "error: " + r.error().message;
  return std::string(stored_name(*r));
}

// Kept apart from outcome because log level goes through read_log_level rather than read_enum.
std::string log_outcome(const char* json_text) {
  auto r = read_log_level(node(json_text));
  if (!r) return "error: " + r.error().message;
  return std::string(stored_name(*r));
}

// One table row: key picks the enumeration through read_key, input is JSON text, and expected is
// the rendered outcome.
struct Case {
  const char* key;
  const char* input;
  const char* expected;
};

// Maps a row's key to its reader. An unmatched key returns a string that no row expects, so a
// mistyped key fails its row instead of passing silently.
std::string read_key(const char* key, const char* input) {
  std::string k = key;
  if (k == "overlay_position") return outcome<OverlayPosition>(input);
  if (k == "overlay_style") return outcome<OverlayStyle>(input);
  if (k == "chinese_script") return outcome<ChineseScript>(input);
  if (k == "theme") return outcome<Theme>(input);
  if (k == "language_detection") return outcome<LanguageDetectionMode>(input);
  if (k == "recording_retention_period") return outcome<RecordingRetentionPeriod>(input);
  if (k == "model_unload_timeout") return outcome<ModelUnloadTimeout>(input);
  if (k == "api_format") return outcome<PostProcessApiFormat>(input);
  if (k == "keyboard_implementation") return outcome<KeyboardImplementation>(input);
  if (k == "vad_backend") return outcome<VadBackend>(input);
  if (k == "paste_method") return outcome<PasteMethod>(input);
  if (k == "log_level") return log_outcome(input);
  return "no such key in the test";
}

// Rows cover both accepted shapes, a bare string or a single-key map whose value is null, plus
// letter case and wrong JSON types. Worked rows: "none" for overlay_position reads as bottom.
// "traditional" reads as traditional_tw and appears among the expected names. A map value of 1 or
// {} fails as not unit. Log level takes any case and the integers 1 to 5 (1 trace, 3 info, 5
// error). It rejects 0, 6, -1, 2.0 and the text "3".
const Case kCases[] = {
    {"overlay_position", R"("bottom")", "bottom"},
    {"overlay_position", R"("none")", "bottom"},
    {"overlay_position", R"("top")", "top"},
    {"overlay_position", R"("Top")", "error: unknown variant `Top`, expected one of `top`, `bottom`, `none`"},
    {"overlay_position", "{}", "error: invalid value: map, expected map with a single key"},
    {"overlay_position", R"({"top":null,"bottom":null})", "error: invalid value: map, expected map with a single key"},
    {"chinese_script", R"("traditional")", "traditional_tw"},
    {"chinese_script", R"("Traditional")",
     "error: unknown variant `Traditional`, expected one of `as_transcribed`, `simplified`, `traditional`, "
     "`traditional_tw`, `traditional_hk`"},
    {"chinese_script", R"("traditional_hk")", "traditional_hk"},
    {"overlay_style", R"({"live":null})", "live"},
    {"overlay_style", R"({"live":1})", "error: invalid type: integer `1`, expected unit"},
    {"overlay_style", R"({"live":{}})", "error: invalid type: map, expected unit"},
    {"overlay_style", R"({"full":1})", "error: unknown variant `full`, expected one of `none`, `minimal`, `live`"},
    {"overlay_style", R"("Live")", "error: unknown variant `Live`, expected one of `none`, `minimal`, `live`"},
    {"overlay_style", R"("LIVE")", "error: unknown variant `LIVE`, expected one of `none`, `minimal`, `live`"},
    {"overlay_style", R"({"1":null})", "error: unknown variant `1`, expected one of `none`, `minimal`, `live`"},
    {"theme", "null", "error: invalid type: null, expected string or map"},
    {"theme", "1", "error: invalid type: integer `1`, expected string or map"},
    {"theme", R"(["dark"])", "error: invalid type: sequence, expected string or map"},
    {"theme", "true", "error: invalid type: boolean `true`, expected string or map"},
    {"theme", "2.5", "error: invalid type: floating point `2.5`, expected string or map"},
    {"theme", R"("dark")", "dark"},
    {"language_detection", R"("when_needed ")",
     "error: unknown variant `when_needed `, expected `when_needed` or `always`"},
    {"language_detection", R"("always")", "always"},
    {"recording_retention_period", R"("days_3")",
     "error: unknown variant `days_3`, expected one of `never`, `preserve_limit`, `days3`, `weeks2`, `months3`"},
    {"recording_retention_period", R"("days3")", "days3"},
    {"model_unload_timeout", R"("min_5")",
     "error: unknown variant `min_5`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
     "`hour1`, `sec15`"},
    {"model_unload_timeout", R"("min5")", "min5"},
    {"model_unload_timeout", R"("sec15")", "sec15"},
    {"api_format", R"("OpenAI")", "error: unknown variant `OpenAI`, expected `openai` or `anthropic`"},
    {"api_format", R"("anthropic")", "anthropic"},
    {"keyboard_implementation", R"("shell")", "shell"},
    {"keyboard_implementation", R"("pelto_keys")", "pelto_keys"},
    {"keyboard_implementation", R"("tauri")",
     "error: unknown variant `tauri`, expected one of `shell`, `pelto_keys`, `none`"},
    {"vad_backend", R"("compact")", "compact"},
    {"vad_backend", R"("Silero")", "error: unknown variant `Silero`, expected `silero` or `compact`"},
    {"paste_method", R"("external_script")", "external_script"},
    {"log_level", R"("DEBUG")", "debug"},
    {"log_level", R"("Debug")", "debug"},
    {"log_level", R"("debug")", "debug"},
    {"log_level", R"("Warning")",
     "error: unknown variant `Warning`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
    {"log_level", "1", "trace"},
    {"log_level", "3", "info"},
    {"log_level", "5", "error"},
    {"log_level", "0", "error: invalid value: integer `0`, expected 1-5"},
    {"log_level", "6", "error: invalid value: integer `6`, expected 1-5"},
    {"log_level", "-1", "error: invalid type: integer `-1`, expected a string or integer representing log level"},
    {"log_level", "2.0",
     "error: invalid type: floating point `2.0`, expected a string or integer representing log level"},
    {"log_level", R"("3")", "error: unknown variant `3`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
    {"log_level", R"({"debug":null})", "error: invalid type: map, expected a string or integer representing log level"},
    {"log_level", "null", "error: invalid type: null, expected a string or integer representing log level"},
};

// All rows run inside one test, so the key and input are printed with any mismatch.
TEST(EnumReaders, GiveTheValueOrTheExactText) {
  for (const Case& c : kCases) {
    EXPECT_EQ(read_key(c.key, c.input), c.expected) << c.key << " " << c.input;
  }
}

// Round trip: each value's stored_name, wrapped as a JSON string, must read back as the same
// value, which keeps stored and accepted names in step.
TEST(EnumReaders, EveryStoredNameReadsBack) {
  // Generic lambda: the element type of the vector passed in picks the enumeration E handed to
  // read_enum.
  auto check = [](auto values) {
    using E = typename decltype(values)::value_type;
    for (E v : values) {
      auto r = read_enum<E>(json::from_nlohmann(nlohmann::json(stored_name(v))));
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, v);
    }
  };
  // TraditionalTw must round-trip through its own stored name, apart from the legacy "traditional"
  // that also reads as it.
  check(std::vector{ChineseScript::AsTranscribed, ChineseScript::Simplified, ChineseScript::TraditionalTw,
                    ChineseScript::TraditionalHk});
  // Only Top and Bottom are listed; the table shows "none" reading as bottom, so that name would
  // not round-trip.
  check(std::vector{OverlayPosition::Top, OverlayPosition::Bottom});
  check(std::vector{ModelUnloadTimeout::Never, ModelUnloadTimeout::Immediately, ModelUnloadTimeout::Min2,
                    ModelUnloadTimeout::Min5, ModelUnloadTimeout::Min10, ModelUnloadTimeout::Min15,
                    ModelUnloadTimeout::Hour1, ModelUnloadTimeout::Sec15});
}

// These matchers take a plain string, not JSON, and keep the readers' rules. "traditional" maps to
// TraditionalTw, model unload names are case-sensitive, log level names are not, and errors carry
// the same message text.
TEST(EnumReaders, NameMatchersForCommandArguments) {
  EXPECT_EQ(*deserialize_chinese_script("traditional"), ChineseScript::TraditionalTw);
  EXPECT_EQ(deserialize_chinese_script("Simplified").error().message,
            "unknown variant `Simplified`, expected one of `as_transcribed`, `simplified`, `traditional`, "
            "`traditional_tw`, `traditional_hk`");
  EXPECT_EQ(*deserialize_model_unload_timeout("hour1"), ModelUnloadTimeout::Hour1);
  EXPECT_FALSE(deserialize_model_unload_timeout("Hour1"));
  EXPECT_EQ(*deserialize_log_level("TRACE"), LogLevel::Trace);
  EXPECT_EQ(deserialize_log_level("Verbose").error().message,
            "unknown variant `Verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`");
}

// debug_name gives the identifier as written in code, e.g. OpenAi, not the stored name openai.
TEST(EnumNames, DebugNames) {
  EXPECT_EQ(debug_name(PostProcessApiFormat::OpenAi), "OpenAi");
  EXPECT_EQ(debug_name(KeyboardImplementation::Shell), "Shell");
  EXPECT_EQ(debug_name(VadBackend::Compact), "Compact");
  EXPECT_EQ(debug_name(RecordingRetentionPeriod::PreserveLimit), "PreserveLimit");
  EXPECT_EQ(debug_name(ChineseScript::TraditionalHk), "TraditionalHk");
}

}  // namespace
}  // namespace korva::settings
