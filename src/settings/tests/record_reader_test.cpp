/*
 * Tests for reading stored settings into AppSettings. Each case either parses JSON text with
 * nlohmann, converts it to a json::Node and reads it, or builds the value by hand, then compares
 * the result as "ok" or as exact error text. The record reader takes objects and positional arrays
 * and checks members in sorted key order, so the error it reports is for the first bad key by byte
 * order. The nested readers are called one by one by name. Salvage catches its warnings in a
 * memory log sink that is added per test and removed afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "settings/defaults.h"
#include "settings/json_form.h"
#include "settings/readers.h"
#include "settings/tests/test_support.h"

namespace korva::settings {
namespace {

using testing::Env;

// nlohmann::json::parse throws on malformed text, so every text given here must be valid JSON;
// only the reading into settings is expected to fail.
json::Node node(const char* text) { return json::from_nlohmann(nlohmann::json::parse(text)); }

// Collapsing a result to "ok" or its message lets a single string comparison check both successes
// and failures.
std::string error_of(const json::Result<AppSettings>& r) { return r ? "ok" : r.error().message; }

// ---- The record ---------------------------------------------------------

struct StoreCase {
  // Parsed through node, so it may be any JSON value, not only an object.
  const char* store;     // a stored settings value
  // Compared whole, so the reader's error wording is part of what is tested.
  const char* expected;  // "ok" or the error text
};

// Unknown keys such as "Theme", "theme " with a trailing space, "zzz" and the legacy
// "push_to_talk" are accepted, while variant names are case-sensitive. Whole floats like 300.0 are
// refused for integer fields. The u32 bound is exact: 4294967295 reads and 4294967296 fails. With
// {"theme":1,"audio_feedback":"yes"} the audio_feedback error is reported because that key sorts
// first. In the array cases, position 0 is settings_schema_version and position 1 is bindings, so
// [3,{}] reads and [3,[]] fails on the map.
const StoreCase kStoreCases[] = {
    {R"({})", "ok"},
    {R"({"push_to_talk":true})", "ok"},
    {R"({"Theme":"dark","theme ":1})", "ok"},
    {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
    {R"({"zzz":{"a":[1,{"b":null}]},"aaa":[1,"x",null,true]})", "ok"},
    {R"({"history_limit":-1})", "invalid value: integer `-1`, expected usize"},
    {R"({"history_limit":2.5})", "invalid type: floating point `2.5`, expected usize"},
    {R"({"history_limit":"5"})", "invalid type: string \"5\", expected usize"},
    {R"({"history_limit":0})", "ok"},
    {R"({"hold_threshold_ms":300.0})", "invalid type: floating point `300.0`, expected u64"},
    {R"({"hold_threshold_ms":-5})", "invalid value: integer `-5`, expected u64"},
    {R"({"hold_threshold_ms":300})", "ok"},
    {R"({"settings_schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {R"({"settings_schema_version":4294967295})", "ok"},
    {R"({"settings_schema_version":5.0})", "invalid type: floating point `5.0`, expected u32"},
    {R"({"language_detection_window_secs":-1})", "invalid value: integer `-1`, expected u32"},
    {R"({"audio_feedback_volume":"1"})", "invalid type: string \"1\", expected f32"},
    {R"({"audio_feedback_volume":null})", "invalid type: null, expected f32"},
    {R"({"word_correction_threshold":null})", "invalid type: null, expected f64"},
    {R"({"word_correction_threshold":true})", "invalid type: boolean `true`, expected f64"},
    {R"({"start_hidden":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"start_hidden":null})", "invalid type: null, expected a boolean"},
    {R"({"selected_model":null})", "invalid type: null, expected a string"},
    {R"({"selected_microphone":5})", "invalid type: integer `5`, expected a string"},
    {R"({"spoken_languages":null})", "invalid type: null, expected a sequence"},
    {R"({"spoken_languages":["en",1]})", "invalid type: integer `1`, expected a string"},
    {R"({"custom_filler_words":{}})", "invalid type: map, expected a sequence"},
    {R"({"theme":1,"audio_feedback":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    {R"({"bindings":null})", "invalid type: null, expected a map"},
    {R"({"bindings":[]})", "invalid type: sequence, expected a map"},
    {R"({"bindings":{"x":{"id":"x","name":"n","default_binding":"a"}}})", "missing field `description`"},
    {R"({"post_process_providers":{}})", "invalid type: map, expected a sequence"},
    {R"({"post_process_api_keys":{"openai":null}})", "invalid type: null, expected a string"},
    {R"({"post_process_models":[]})", "invalid type: sequence, expected a map"},
    {R"({"post_process_prompts":[{"id":"a","name":"b"}]})", "missing field `prompt`"},
    {R"({"selected_channel":70000})", "invalid value: integer `70000`, expected u16"},
    {R"({"transcribe_gpu_device":true})", "transcribe GPU device must be a string, integer, or null"},
    {R"({"log_level":"LOUD"})", "unknown variant `LOUD`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
    // The first bad member in byte order is the one reported.
    {R"({"vad_backend":"x","airpods_mode":null})", "invalid type: null, expected a boolean"},
    // Values other than an object or an array are refused.
    {"null", "invalid type: null, expected struct AppSettings"},
    {"true", "invalid type: boolean `true`, expected struct AppSettings"},
    {"7", "invalid type: integer `7`, expected struct AppSettings"},
    {R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
    {"[]", "ok"},
    {R"([3,{}])", "ok"},
    {R"([3,[]])", "invalid type: sequence, expected a map"},
};

// Streaming the input text names the failing case, since the loop continues past each failed
// expectation.
TEST(RecordReader, TableOfStores) {
  Env env;
  for (const StoreCase& c : kStoreCases) {
    EXPECT_EQ(error_of(from_json_value(node(c.store), env.ctx())), c.expected) << c.store;
  }
}

// nlohmann's parse keeps only one member per key, so the duplicate is appended to the Node
// directly and read with from_json_object.
TEST(RecordReader, DuplicateKeyFails) {
  Env env;
  json::Node object = node(R"({"theme":"dark"})");
  // Appending after parsing puts a second "theme" member in the same object.
  object.members.push_back(json::Member{"theme", {}, node(R"("light")")});
  EXPECT_EQ(error_of(from_json_object(object, env.ctx())), "duplicate field `theme`");
}

// An empty object reads as the full defaults with two exceptions. Bindings stay empty, and
// chinese_script is AsTranscribed instead of the script derived from the preferred language.
TEST(RecordReader, EmptyObjectTakesEachKeysOwnDefault) {
  Env env;
  env.system.set_preferred_languages({"zh-TW"});
  auto read = from_json_value(node("{}"), env.ctx());
  ASSERT_TRUE(read);
  // With "zh-TW" preferred, the default builder chooses TraditionalTw. The assertion below proves
  // that choice is made, so the reader's AsTranscribed value is a real difference and not a
  // coincidence.
  AppSettings expected = get_default_settings(env.system, {{"zh-TW"}, std::nullopt});
  ASSERT_EQ(expected.chinese_script, ChineseScript::TraditionalTw);
  expected.bindings.clear();
  expected.chinese_script = ChineseScript::AsTranscribed;
  EXPECT_EQ(*read, expected);
  // These fixed values come from the reader's per-key defaults, not from the system languages set
  // above.
  EXPECT_EQ(read->selected_language, "auto");
  EXPECT_EQ(read->post_process_provider_id, "openai");
  EXPECT_EQ(read->whats_new_last_seen_version, "0.11.1");
  EXPECT_EQ(read->app_language, "en-US");
  // A bindings member holding the empty object reads the same.
  EXPECT_EQ(*from_json_value(node(R"({"bindings":{}})"), env.ctx()), expected);
  // The legacy push_to_talk member alone changes nothing at this level; the reader ignores it.
  EXPECT_EQ(*from_json_value(node(R"({"push_to_talk":true})"), env.ctx()), expected);
}

// Values are taken as written without normalising. Integer 1 is accepted for an f32, and a null
// microphone becomes nullopt while "" stays as Some(""). Duplicate and empty language codes are
// kept, "xx" is not checked, and an integer GPU device reads as nullopt.
TEST(RecordReader, PlainKindsReadAsTheyStand) {
  Env env;
  auto r = from_json_value(
      node(R"({"audio_feedback_volume":1,"word_correction_threshold":0,"selected_microphone":null,
               "clamshell_microphone":"","custom_filler_words":[],"spoken_languages":["en","en",""],
               "history_limit":0,"language_detection_window_secs":0,"selected_language":"xx",
               "transcribe_gpu_device":3})"),
      env.ctx());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->audio_feedback_volume, 1.0f);
  EXPECT_EQ(r->word_correction_threshold, 0.0);
  EXPECT_EQ(r->selected_microphone, std::nullopt);
  EXPECT_EQ(r->clamshell_microphone, std::optional<std::string>(""));
  EXPECT_EQ(r->custom_filler_words, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(r->spoken_languages, (std::vector<std::string>{"en", "en", ""}));
  EXPECT_EQ(r->history_limit, 0u);
  EXPECT_EQ(r->language_detection_window_secs, 0u);
  EXPECT_EQ(r->selected_language, "xx");
  // Any number given for the GPU device reads as no device; only strings are kept.
  EXPECT_EQ(r->transcribe_gpu_device, std::nullopt);
  auto half = from_json_value(node(R"({"audio_feedback_volume":0.5})"), env.ctx());
  EXPECT_EQ(half->audio_feedback_volume, 0.5f);
}

// The complete stored form round-trips to an equal record. Because every key is present, no
// default builder should run, which the query count on the system's display languages checks.
TEST(RecordReader, CompleteStoreReadsBackExactlyWithoutDefaultBuilders) {
  Env env;
  AppSettings s = get_default_settings(env.system, {});
  s.settings_schema_version = 2;
  s.bindings.erase("cancel");
  s.shortcut_activation = ShortcutActivation::PushToTalk;
  s.audio_feedback_volume = 0.7f;
  s.selected_channel = 3;
  s.selected_microphone = "USB \"Mic\"";
  s.custom_words = {"korva", "Zürich"};
  s.custom_filler_words = std::vector<std::string>{"uh"};
  s.post_process_api_keys.entries["openai"] = "sk-secret";
  s.post_process_models["openai"] = "gpt";
  s.post_process_prompts.push_back(LLMPrompt{"p2", "Second", "Line one\nline two ${output}"});
  s.post_process_providers[7].api_format = PostProcessApiFormat::Anthropic;
  s.app_language = "fi";
  s.keyboard_implementation = KeyboardImplementation::Shell;
  s.vad_backend = VadBackend::Compact;
  s.chinese_script = ChineseScript::TraditionalHk;
  s.transcribe_gpu_device = "vulkan:1";
  s.log_level = LogLevel::Warn;
  s.overlay_style = OverlayStyle::Minimal;

  // to_json_value uses env.keys, so the API key is stored in protected form and must read back in
  // clear.
  std::string stored_text = to_json_value(s, env.keys).dump();
  // The display languages are changed first, so any call to a default builder would alter values
  // as well as raise the query count.
  env.system.set_display_languages({"de-DE"});
  int display_queries = env.system.display_queries();
  // This overload takes the parsed nlohmann value directly instead of a json::Node.
  auto back = from_json_value(nlohmann::json::parse(stored_text), env.ctx());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  // An unchanged count shows that the reader made no display-language query.
  EXPECT_EQ(env.system.display_queries(), display_queries);
  // The response form reads back the same, the keys in clear.
  auto shown = from_json_value(nlohmann::json::parse(respond_app_settings(s)), env.ctx());
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(*shown, s);
}

// The positional form is an array of the response's member values in declaration order, 67 in all.
// Adding a 68th element is refused.
TEST(RecordReader, PositionalForm) {
  Env env;
  AppSettings s = get_default_settings(env.system, {});
  s.theme = Theme::Dark;
  nlohmann::json array = nlohmann::json::array();
  nlohmann::ordered_json response = to_response_json(s);
  // ordered_json keeps the response's declaration order for the top level. Re-parsing each value's
  // dump converts it to nlohmann::json, where nested objects are key-sorted, which the reader does
  // not depend on.
  for (const auto& [key, value] : response.items()) array.push_back(nlohmann::json::parse(value.dump()));
  ASSERT_EQ(array.size(), 67u);
  auto back = from_json_value(array, env.ctx());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  // One element past the 67 members triggers the length error.
  array.push_back(1);
  EXPECT_EQ(error_of(from_json_value(array, env.ctx())), "invalid length 68, expected fewer elements in array");
}

// ---- Bindings, providers, prompts and other nested values -----------------

template <class F>
std::string outcome(F read, const char* text) {
  // A reader is called on the parsed node, and its result is reduced to the same "ok"-or-message
  // form as error_of.
  auto r = read(node(text));
  return r ? "ok" : r.error().message;
}

struct ReaderCase {
  const char* what;
  const char* input;
  const char* expected;
};

// Readers are chosen by name. A misspelt name returns "unknown reader", which matches no expected
// text, so the case fails instead of being skipped.
std::string run(const ReaderCase& c) {
  std::string w = c.what;
  if (w == "binding") return outcome(read_shortcut_binding, c.input);
  if (w == "bindings") return outcome(read_bindings, c.input);
  if (w == "provider") return outcome(read_post_process_provider, c.input);
  if (w == "providers") return outcome(read_post_process_providers, c.input);
  if (w == "prompt") return outcome(read_llm_prompt, c.input);
  if (w == "prompts") return outcome(read_post_process_prompts, c.input);
  if (w == "map") return outcome(read_text_map, c.input);
  if (w == "channel") return outcome(read_selected_channel, c.input);
  if (w == "gpu") return outcome(deserialize_transcribe_gpu_device, c.input);
  return "unknown reader";
}

// Positional bindings need exactly 5 elements. Fewer than 5 reports the expected count and more
// reports "fewer elements". Providers read from 3 elements up to 7, with the trailing ones
// defaulted. Object keys are case-sensitive ("Id" leaves id missing) and unknown members like "x"
// are ignored. The GPU device accepts any number, including -1 and 2.5, and any string, but
// refuses booleans, arrays and objects. The channel takes null or 0 to 65535.
const ReaderCase kReaderCases[] = {
    {"bindings", "{}", "ok"},
    {"bindings", "[]", "invalid type: sequence, expected a map"},
    {"bindings", "null", "invalid type: null, expected a map"},
    {"binding", R"(["a","b","c","d","e"])", "ok"},
    {"binding", R"(["a","b","c","d"])", "invalid length 4, expected struct ShortcutBinding with 5 elements"},
    {"binding", R"(["a","b","c","d","e","f"])", "invalid length 6, expected fewer elements in array"},
    {"binding", "[]", "invalid length 0, expected struct ShortcutBinding with 5 elements"},
    {"binding", R"(["a","b",3,"d"])", "invalid type: integer `3`, expected a string"},
    {"binding", R"({"id":"a","name":"b","default_binding":"d"})", "missing field `description`"},
    {"binding", R"({"Id":"a","name":"b","description":"c","default_binding":"d","current_binding":"e"})",
     "missing field `id`"},
    {"binding", R"({"id":"a","name":"b","description":"c","default_binding":"d","current_binding":"e","x":[]})", "ok"},
    {"binding", R"({"id":"a","name":"b","description":"c","default_binding":"d","current_binding":null})",
     "invalid type: null, expected a string"},
    {"binding", "\"ctrl+a\"", "invalid type: string \"ctrl+a\", expected struct ShortcutBinding"},
    {"binding", "null", "invalid type: null, expected struct ShortcutBinding"},
    {"provider", R"({"id":"a","label":"b","base_url":"c"})", "ok"},
    {"provider", R"(["a","b","c"])", "ok"},
    {"provider", R"(["a","b"])", "invalid length 2, expected struct PostProcessProvider with 7 elements"},
    {"provider", R"(["a","b","c",false,null,false,"openai","x"])",
     "invalid length 8, expected fewer elements in array"},
    {"provider", R"({"id":"a","label":"b","base_url":"c","models_endpoint":1})",
     "invalid type: integer `1`, expected a string"},
    {"provider", R"({"id":"a","label":"b","base_url":"c","supports_structured_output":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"provider", R"({"id":"a","label":"b","base_url":"c","api_format":"OpenAI"})",
     "unknown variant `OpenAI`, expected `openai` or `anthropic`"},
    {"provider", "7", "invalid type: integer `7`, expected struct PostProcessProvider"},
    {"providers", "[]", "ok"},
    {"providers", "{}", "invalid type: map, expected a sequence"},
    {"providers", R"([{"id":"a","label":"b","base_url":"c"},{"id":"a"}])", "missing field `label`"},
    {"prompts", "[]", "ok"},
    {"prompt", R"({"id":"a","name":"b"})", "missing field `prompt`"},
    {"prompt", R"(["a","b"])", "invalid length 2, expected struct LLMPrompt with 3 elements"},
    {"prompt", "true", "invalid type: boolean `true`, expected struct LLMPrompt"},
    {"map", R"({"openai":""})", "ok"},
    {"map", R"({"openai":null})", "invalid type: null, expected a string"},
    {"map", R"({"openai":5})", "invalid type: integer `5`, expected a string"},
    {"map", "[]", "invalid type: sequence, expected a map"},
    {"channel", "null", "ok"},
    {"channel", "0", "ok"},
    {"channel", "65535", "ok"},
    {"channel", "65536", "invalid value: integer `65536`, expected u16"},
    {"channel", "-1", "invalid value: integer `-1`, expected u16"},
    {"channel", "2.0", "invalid type: floating point `2.0`, expected u16"},
    {"channel", R"("2")", "invalid type: string \"2\", expected u16"},
    {"gpu", "0", "ok"},
    {"gpu", "3", "ok"},
    {"gpu", "-1", "ok"},
    {"gpu", "2.5", "ok"},
    {"gpu", "\"\"", "ok"},
    {"gpu", "true", "transcribe GPU device must be a string, integer, or null"},
    {"gpu", "[]", "transcribe GPU device must be a string, integer, or null"},
    {"gpu", "{}", "transcribe GPU device must be a string, integer, or null"},
};

TEST(ValueReaders, TableOfCases) {
  // The reader name and input are streamed so a failing row can be identified.
  for (const ReaderCase& c : kReaderCases) EXPECT_EQ(run(c), c.expected) << c.what << " " << c.input;
}

// A 3-element provider gets false, nullopt, false and OpenAi for its trailing fields. The object
// form with a null models_endpoint reads equal to it.
TEST(ValueReaders, ValuesReadAsStored) {
  auto binding = read_shortcut_binding(node(R"(["a","b","c","d","e"])"));
  EXPECT_EQ(*binding, (ShortcutBinding{"a", "b", "c", "d", "e"}));

  auto provider = read_post_process_provider(node(R"(["a","b","c"])"));
  EXPECT_EQ(*provider, (PostProcessProvider{"a", "b", "c", false, std::nullopt, false, PostProcessApiFormat::OpenAi}));
  auto provider_obj = read_post_process_provider(node(R"({"id":"a","label":"b","base_url":"c","models_endpoint":null})"));
  EXPECT_EQ(*provider_obj, *provider);

  // The map key "k" and the binding's own id "other" are kept independently; the reader does not
  // make them match.
  auto bindings = read_bindings(node(R"({"k":{"id":"other","name":"n","description":"d","default_binding":"x","current_binding":"y"}})"));
  ASSERT_TRUE(bindings);
  EXPECT_EQ(bindings->at("k").id, "other");

  // Two providers with the same id are both kept, in array order.
  auto providers = read_post_process_providers(node(R"([["a","1","u"],["a","2","u"]])"));
  ASSERT_EQ(providers->size(), 2u);
  EXPECT_EQ((*providers)[1].label, "2");

  EXPECT_EQ(*read_selected_channel(node("65535")), std::optional<std::uint16_t>(65535));
  // An empty string is a device name, unlike 2.5, which reads as none.
  EXPECT_EQ(*deserialize_transcribe_gpu_device(node("\"\"")), std::optional<std::string>(""));
  EXPECT_EQ(*deserialize_transcribe_gpu_device(node("2.5")), std::nullopt);
}

// ---- Salvage -----------------------------------------------------------------

class Salvage : public ::testing::Test {
 protected:
  // Registering the sink before each test captures salvage's log lines. TearDown removes it so
  // later tests do not write into this fixture's sink.
  void SetUp() override { sink_id_ = log::add_sink(sink_); }
  void TearDown() override { log::remove_sink(sink_id_); }
  // Only Warn lines are collected, so lines at other levels never affect the comparisons.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : sink_->lines()) {
      if (line.level == log::Level::Warn) out.push_back(line.message);
    }
    return out;
  }
  Env env_;
  // Created at construction, before SetUp, so add_sink always receives a live sink.
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// The strict read fails on history_limit "ten", and salvage then reads each member on its own. The
// LIVE overlay_style and "ten" are dropped, and each drop logs a warning in key order. The
// resulting Live style and limit of 5 are the defaults, while the empty bindings object is kept as
// empty.
TEST_F(Salvage, KeepsWhatReadsAndDefaultsTheRest) {
  AppSettings defaults = get_default_settings(env_.system, {});
  auto stored = nlohmann::json::parse(
      R"({"theme":"dark","history_limit":"ten","audio_feedback":true,"zzz_unknown":1,
          "overlay_style":"LIVE","bindings":{},"selected_channel":2})");
  // This confirms that the whole-record read fails, so the rest of the test exercises salvage
  // rather than a normal read.
  EXPECT_FALSE(from_json_value(stored, env_.ctx()));
  // The pre-filled entry checks that salvage replaces the list instead of appending to it.
  std::vector<std::string> kept{"left over"};
  AppSettings s = salvage_settings_object(stored, defaults, env_.ctx(), &kept);
  // The members whose stored values the record holds; not the unknown one.
  EXPECT_EQ(kept, (std::vector<std::string>{"audio_feedback", "bindings", "selected_channel", "theme"}));
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_TRUE(s.audio_feedback);
  EXPECT_EQ(s.selected_channel, std::optional<std::uint16_t>(2));
  EXPECT_EQ(s.history_limit, 5u);
  EXPECT_EQ(s.overlay_style, OverlayStyle::Live);
  EXPECT_TRUE(s.bindings.empty());
  // Keys the stored object lacks carry the default record's values.
  EXPECT_EQ(s.post_process_prompts, defaults.post_process_prompts);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Dropping invalid settings field 'history_limit', keeping its default",
                                                  "Dropping invalid settings field 'overlay_style', keeping its default"}));
}

// A value that is not an object yields the given defaults unchanged and empties the kept list.
TEST_F(Salvage, NonObjectGivesTheDefaults) {
  AppSettings defaults = get_default_settings(env_.system, {});
  std::vector<std::string> kept{"left over"};
  EXPECT_EQ(salvage_settings_object(nlohmann::json("x"), defaults, env_.ctx(), &kept), defaults);
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace korva::settings
