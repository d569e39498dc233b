#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "settings/debug_text.h"
#include "settings/defaults.h"
#include "settings/json_form.h"
#include "settings/tests/test_support.h"

namespace korva::settings {
namespace {

TEST(DebugNumbers, ShortestWithAPointOrAnExponent) {
  const std::pair<double, const char*> doubles[] = {
      {1.0, "1.0"},          {0.18, "0.18"},       {0.0, "0.0"},
      {-0.0, "-0.0"},        {123.456, "123.456"}, {0.0001, "0.0001"},
      {0.00012, "0.00012"},  {1e-5, "1e-5"},       {-2.5e-7, "-2.5e-7"},
      {1e15, "1000000000000000.0"},                {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},        {1.5e16, "1.5e16"},   {1e100, "1e100"},
      {0.1 + 0.2, "0.30000000000000004"},          {static_cast<double>(0.7f), "0.699999988079071"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [value, text] : doubles) EXPECT_EQ(debug_f64(value), text) << text;

  const std::pair<float, const char*> floats[] = {
      {1.0f, "1.0"},         {0.7f, "0.7"},       {0.5f, "0.5"},
      {1e-4f, "0.0001"},     {9e-5f, "9e-5"},     {16777216.0f, "16777216.0"},
      {1e16f, "1e16"},       {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (auto [value, text] : floats) EXPECT_EQ(debug_f32(value), text) << text;
}

AppSettings sample() {
  testing::Env env;
  return get_default_settings(env.system, {{"en-US"}, std::nullopt});
}

TEST(DebugText, SecretMapShowsWhichProvidersHaveAKeyOnly) {
  SecretMap keys;
  keys.entries = {{"openai", "sk-123456"}, {"groq", "x"}, {"custom", ""}};
  EXPECT_EQ(keys.debug_text(), R"({"custom": "", "groq": "[REDACTED]", "openai": "[REDACTED]"})");
  EXPECT_EQ(SecretMap{}.debug_text(), "{}");
}

TEST(DebugText, RecordFormInDeclarationOrderOnOneLine) {
  AppSettings s = sample();
  s.bindings.clear();
  s.bindings.emplace("b", ShortcutBinding{"b", "Say \"hi\"", "back\\slash", "ctrl+a", "ctrl+b"});
  s.selected_channel = 0;
  s.custom_filler_words = std::vector<std::string>{};
  s.audio_feedback_volume = 0.7f;
  s.post_process_prompts = {LLMPrompt{"p", "P", "line one\nline\ttwo\r\x01"}};
  s.post_process_api_keys.entries["openai"] = "sk-secret";
  s.external_script_path = "/home/u/paste.sh";
  std::string text = s.debug_text();

  EXPECT_TRUE(text.starts_with(
      R"(AppSettings { settings_schema_version: 3, bindings: {"b": ShortcutBinding { id: "b", name: "Say \"hi\"", )"
      R"(description: "back\\slash", default_binding: "ctrl+a", current_binding: "ctrl+b" }}, )"
      R"(shortcut_activation: HoldOrToggle, hold_threshold_ms: 300, audio_feedback: false, )"
      R"(audio_feedback_volume: 0.7, sound_theme: Marimba, )"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"(language_detection: WhenNeeded, language_detection_window_secs: 5, overlay_style: Live })"))
      << text;
  for (const char* piece :
       {R"(selected_microphone: None, selected_channel: Some(0), )",
        R"(word_correction_threshold: 0.18, history_limit: 5, recording_retention_period: PreserveLimit, )",
        R"(paste_method: CtrlV, clipboard_handling: DontModify, )",
        R"({ id: "openai", label: "OpenAI", base_url: "https://api.openai.com/v1", allow_base_url_edit: false, )"
        R"(models_endpoint: Some("/models"), supports_structured_output: true, api_format: OpenAi })",
        R"(api_format: Anthropic })",
        R"("openai": "[REDACTED]")",
        R"(post_process_prompts: [LLMPrompt { id: "p", name: "P", prompt: "line one\nline\ttwo\r\u{1}" }], )",
        R"(post_process_selected_prompt_id: None, )",
        R"(keyboard_implementation: PeltoKeys, )",
        R"(external_script_path: Some("/home/u/paste.sh"), )",
        R"(custom_filler_words: Some([]), chinese_script: AsTranscribed, transcribe_accelerator: Auto, )"
        R"(transcribe_gpu_device: None, )",
        R"(vad_backend: Silero, )"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // Every key once, in declaration order.
  std::size_t at = 0;
  for (std::string_view key : kAppSettingsKeys) {
    std::size_t found = text.find(", " + std::string(key) + ": ", at);
    if (key == "settings_schema_version") found = text.find("{ settings_schema_version: ");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, at) << key;
    at = found;
  }

  s.bindings.clear();
  s.custom_filler_words.reset();
  s.selected_channel.reset();
  s.audio_feedback_volume = 1.0f;
  text = s.debug_text();
  for (const char* piece : {", bindings: {}, ", "selected_channel: None, ", "custom_filler_words: None, ",
                            "audio_feedback_volume: 1.0, "}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
}

TEST(Response, DefaultRecordInDeclarationOrder) {
  AppSettings s = sample();
  std::string text = respond_app_settings(s);
  EXPECT_TRUE(text.starts_with(R"({"settings_schema_version":3,"bindings":{)")) << text.substr(0, 80);
  auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>(kAppSettingsKeys.begin(), kAppSettingsKeys.end()));
  EXPECT_EQ(parsed.dump(), text);  // compact
  EXPECT_NE(text.find(R"("audio_feedback_volume":1.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("custom_filler_words":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("selected_channel":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"({"id":"cancel","name":"Cancel","description":"Cancels the current recording.",)"
                      R"("default_binding":"escape","current_binding":"escape"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"id":"anthropic","label":"Anthropic","base_url":"https://api.anthropic.com/v1",)"
                      R"("allow_base_url_edit":false,"models_endpoint":"/models",)"
                      R"("supports_structured_output":false,"api_format":"anthropic"})"),
            std::string::npos);
}

TEST(Response, EdgeValuesAndClearKeys) {
  testing::Env env;
  AppSettings s = sample();
  s.bindings.clear();
  s.custom_filler_words = std::vector<std::string>{};
  s.selected_channel = 0;
  s.audio_feedback_volume = 0.7f;
  s.word_correction_threshold = std::numeric_limits<double>::infinity();
  s.post_process_api_keys.entries["openai"] = "sk-clear";
  s.post_process_prompts = {LLMPrompt{"p", "Say \"x\"", "a\nb"}};
  s.chinese_script = ChineseScript::TraditionalHk;
  std::string text = respond_app_settings(s);
  for (const char* piece :
       {R"("bindings":{},)", R"("custom_filler_words":[],)", R"("selected_channel":0,)",
        R"("audio_feedback_volume":0.7,)", R"("word_correction_threshold":null,)", R"("openai":"sk-clear")",
        R"({"id":"p","name":"Say \"x\"","prompt":"a\nb"})", R"("chinese_script":"traditional_hk",)"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  // The stored form of the same record widens the volume and protects the key.
  std::string stored = to_json_value(s, env.keys).dump();
  EXPECT_NE(stored.find(R"("audio_feedback_volume":0.699999988079071)"), std::string::npos);
  EXPECT_EQ(stored.find("sk-clear"), std::string::npos);
}

TEST(Response, WrittenDirectlyAsTheObjectModelWouldBe) {
  AppSettings s = sample();
  s.selected_microphone = "USB \"Mic\" \\ 1";
  s.selected_channel = 65535;
  s.custom_words = {"tab\there", "bell\x07", "\x1f", "Zürich \u2028"};
  s.spoken_languages = {};
  s.post_process_models["openai"] = "gpt-4o";
  s.hold_threshold_ms = 18446744073709551615ull;
  s.word_correction_threshold = 0.3;
  s.post_process_providers.clear();
  s.post_process_prompts.clear();
  s.bindings.erase("cancel");
  EXPECT_EQ(respond_app_settings(s), to_response_json(s).dump());
  EXPECT_NE(respond_app_settings(s).find(R"("custom_words":["tab\there","bell\u0007","\u001f","Zürich  "],)"),
            std::string::npos);

  // Bytes that are not UTF-8 become replacement characters.
  s.selected_model = "a\xff";
  EXPECT_NE(respond_app_settings(s).find("\"selected_model\":\"a\xEF\xBF\xBD\""), std::string::npos);
}

}  // namespace
}  // namespace korva::settings
