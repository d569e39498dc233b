/*
 * Checks the JSON text of engine replies in both directions, and their log form. encode_response
 * must produce one exact text for each Response alternative, with minimal string escapes and
 * invalid UTF-8 replaced. decode_response must round-trip that text, accept a few lenient forms,
 * and reject bad input with a message that ends in a line and column position. The remaining tests
 * cover the index order of variant_from_name, how engine_error_reply maps an EngineError kind to
 * ErrorReply or BackendErrorReply, how set_loaded_device fills device and on_gpu, and debug_text,
 * which prints replies on one line with spoken text reduced to byte counts.
 */
#include "engine/protocol/response.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tests/test_support.h"

namespace korva::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::at_end_of;
using testing::at_start_of;
using testing::hex;

// Expected encoding of caps(). Every Capabilities field is written in a fixed order, including
// those left at their defaults, such as the empty translate_target_languages and the false
// supports_translate and supports_spec_decode.
const std::string kCapsJson =
    R"({"native_sample_rate":16000,"languages":["en","de"],"translate_target_languages":[],)"
    R"("max_timestamp_kind":"Word","supports_language_detect":true,"supports_translate":false,)"
    R"("supports_streaming":true,"supports_spec_decode":false,"max_audio_ms":1800000})";

// Builds the value that kCapsJson spells out; fields not set here keep their defaults and still
// appear in the JSON.
Capabilities caps() {
  Capabilities c;
  c.native_sample_rate = 16000;
  c.languages = {"en", "de"};
  c.max_timestamp_kind = TimestampKind::Word;
  c.supports_language_detect = true;
  c.supports_streaming = true;
  c.max_audio_ms = 1800000;
  return c;
}

// Builds the LoadedInfo that kLoadedJson spells out; supports_long_form is left unset, so it
// encodes as false.
LoadedInfo loaded() {
  LoadedInfo info;
  info.arch = "whisper";
  info.variant = "small";
  info.backend = "Vulkan";
  info.device = "Radeon RX";
  info.on_gpu = true;
  info.capabilities = caps();
  info.supports_initial_prompt = true;
  info.supports_vocabulary = true;
  return info;
}

// The expected Loaded payload, with kCapsJson nested under "capabilities"; later tests reuse it to
// insert extra or duplicate fields.
const std::string kLoadedJson = R"({"arch":"whisper","variant":"small","backend":"Vulkan",)"
                                R"("device":"Radeon RX","on_gpu":true,"capabilities":)" +
                                kCapsJson +
                                R"(,"supports_initial_prompt":true,"supports_long_form":false,)"
                                R"("supports_vocabulary":true})";

// Each Response alternative, and each absent or present form of its optional fields, must encode
// to exactly one text: unit replies as a bare string, the others as a one-key object named after
// the alternative.
TEST(ResponseWrite, EveryVariantHasItsExactText) {
  // device_identity_key fills key from the other fields. With no device_id the key falls back to
  // the name, giving ["Vulkan","name","Vulkan0"]. The memory size 8589934592 exceeds 32 bits and
  // must come out unchanged.
  DeviceInfo gpu = device_identity_key(
      {"Vulkan0", "AMD Radeon", "Vulkan", DeviceType::Gpu, std::nullopt, 8589934592u, 1});
  StreamUpdate update;
  update.result_changed = true;
  update.revision = 3;
  update.input_received_ms = 1200;
  // A negative value shows that buffered_ms is written as a signed number.
  update.buffered_ms = -1;
  update.tentative_changed = true;
  // Fields left at their defaults (is_final, audio_committed_ms, committed_changed) are still
  // written, and the field order here is the order the encoder must keep.
  const std::string update_json =
      R"({"result_changed":true,"is_final":false,"revision":3,"input_received_ms":1200,)"
      R"("audio_committed_ms":0,"buffered_ms":-1,"committed_changed":false,"tentative_changed":true})";
  struct Case {
    Response response;
    std::string json;
  };
  // A HelloReply with no list encodes "devices":null while an empty list encodes [], so absent and
  // empty stay distinct; unset text and language likewise become null.
  const Case cases[] = {
      {OkReply{}, R"("Ok")"},
      {HelloReply{}, R"({"Hello":{"devices":null}})"},
      {HelloReply{std::vector<DeviceInfo>{}}, R"({"Hello":{"devices":[]}})"},
      {HelloReply{std::vector<DeviceInfo>{gpu}},
       R"({"Hello":{"devices":[{"name":"Vulkan0","description":"AMD Radeon","kind":"Vulkan",)"
       R"("device_type":"Gpu","device_id":null,"memory_total":8589934592,"index":1,)"
       R"("key":"[\"Vulkan\",\"name\",\"Vulkan0\"]"}]}})"},
      {LoadedReply{loaded()}, R"({"Loaded":)" + kLoadedJson + "}"},
      {FedReply{update, std::nullopt}, R"({"Fed":{"update":)" + update_json + R"(,"text":null}})"},
      {FedReply{update, StreamText{"ab", "a", "b"}},
       R"({"Fed":{"update":)" + update_json +
           R"(,"text":{"full":"ab","committed":"a","tentative":"b"}}})"},
      {FinalizedReply{update, StreamText{}, std::nullopt},
       R"({"Finalized":{"update":)" + update_json +
           R"(,"text":{"full":"","committed":"","tentative":""},"language":null}})"},
      {FinalizedReply{update, StreamText{}, "fi"},
       R"({"Finalized":{"update":)" + update_json +
           R"(,"text":{"full":"","committed":"","tentative":""},"language":"fi"}})"},
      {ErrorReply{"no model loaded"}, R"({"Error":"no model loaded"})"},
      {BackendErrorReply{"backend error: x"}, R"({"BackendError":"backend error: x"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_response(c.response), c.json);
  // Pins the exact four bytes of the smallest reply, so nothing such as a trailing newline is
  // added around the JSON.
  EXPECT_EQ(hex(encode_response(OkReply{})), "224f6b22");
}

TEST(ResponseWrite, StringsUseTheMinimalEscapes) {
  EXPECT_EQ(encode_response(ErrorReply{"a\nb\tc\x01 \"q\" \\ / \x7f \b\f\r \x1f é"}),
            "{\"Error\":\"a\\nb\\tc\\u0001 \\\"q\\\" \\\\ / \x7f \\b\\f\\r \\u001f é\"}");
}

// Bytes that are not valid UTF-8 must not make the reply undecodable. The encoder replaces each of
// the two bad bytes with its own three-byte sequence, and the result must decode again.
TEST(ResponseWrite, TextThatIsNotUtf8CannotBreakTheReply) {
  const std::string text = encode_response(ErrorReply{"a\xff\xfe b"});
  EXPECT_EQ(text, "{\"Error\":\"a\xef\xbf\xbd\xef\xbf\xbd b\"}");
  auto back = decode_response(text);
  ASSERT_TRUE(back) << back.error().display();
}

// Encodes each reply, decodes it and encodes it again. The alternative index must match and the
// second text must equal the first, which checks every field without comparing the structs
// directly.
TEST(ResponseWrite, WritingThenReadingGivesTheReplyBack) {
  Transcript t;
  t.text = "Hei maailma";
  t.language = "fi";
  t.timestamp_kind = TimestampKind::Token;
  t.segments = {Segment{0, 1500, 0, 2, 0, 3, "Hei maailma", 1}};
  t.words = {Word{0, 500, 0, 0, 1, "Hei"}, Word{600, 1500, 0, 1, 2, "maailma"}};
  t.tokens = {Token{17, 0.5f, 0, 500, 0, 0, "Hei"}};
  t.speaker_segments = {SpeakerSegment{0, 1500, 1, 0.9f}};
  t.timings = Timings{1.5f, 2.25f, 100.0f, 0.1f};
  StreamUpdate u;
  u.is_final = true;
  // 1 << 30 checks that a large millisecond count survives the trip.
  u.audio_committed_ms = 1 << 30;
  const Response replies[] = {
      OkReply{},
      HelloReply{},
      HelloReply{std::vector<DeviceInfo>{device_identity_key(
          {"CPU", "Ryzen", "CPU", DeviceType::Cpu, "cpu0", 0, std::nullopt})}},
      LoadedReply{loaded()},
      TranscriptReply{t},
      FedReply{u, std::nullopt},
      FedReply{u, StreamText{"x", "", "x"}},
      FinalizedReply{u, StreamText{"done", "done", ""}, "sv"},
      ErrorReply{"\x01\n"},
      BackendErrorReply{"backend error: oom"},
  };
  for (const Response& r : replies) {
    const std::string text = encode_response(r);
    auto back = decode_response(text);
    ASSERT_TRUE(back) << text << " -> " << back.error().display();
    ASSERT_EQ(back->index(), r.index());
    EXPECT_EQ(encode_response(*back), text);
  }
}

TEST(ResponseRead, LenientForms) {
  auto hello = decode_response(R"({"Hello":{}})");
  ASSERT_TRUE(hello) << hello.error().display();
  // An empty Hello object decodes to no device list, not to an empty one.
  EXPECT_FALSE(std::get<HelloReply>(*hello).devices);

  auto ok = decode_response(" \t\"Ok\"\r\n");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_TRUE(std::holds_alternative<OkReply>(*ok));
  // The map form {"Ok":null} is accepted for the unit reply, as well as the bare string.
  ok = decode_response(R"({"Ok":null})");
  ASSERT_TRUE(ok) << ok.error().display();

  auto fed = decode_response(R"({"Fed":{"update":{}}})");
  ASSERT_TRUE(fed) << fed.error().display();
  EXPECT_FALSE(std::get<FedReply>(*fed).text);
  // Missing fields inside update are filled with defaults, so {} equals a default StreamUpdate; an
  // absent text gives no text.
  EXPECT_EQ(std::get<FedReply>(*fed).update, StreamUpdate{});

  // text carries only full, so committed and tentative default to empty, and the missing language
  // gives no language.
  auto fin = decode_response(R"({"Finalized":{"text":{"full":"x"},"update":{"revision":2}}})");
  ASSERT_TRUE(fin) << fin.error().display();
  EXPECT_FALSE(std::get<FinalizedReply>(*fin).language);
  EXPECT_EQ(std::get<FinalizedReply>(*fin).text.full, "x");
  EXPECT_EQ(std::get<FinalizedReply>(*fin).update.revision, 2);

  std::string with_extra = kLoadedJson;
  // Position 1 is just after the opening brace, so the unknown field, with its nested arrays,
  // objects and null, comes first and must be skipped whole; the decoded info must still equal
  // loaded().
  with_extra.insert(1, R"("future_field":{"a":[1,2,{"b":null}]},)");
  auto load = decode_response(R"({"Loaded":)" + with_extra + "}");
  ASSERT_TRUE(load) << load.error().display();
  EXPECT_EQ(std::get<LoadedReply>(*load).info, loaded());

  auto err = decode_response(R"({ "Error" : "x\u0041" } )");
  ASSERT_TRUE(err) << err.error().display();
  EXPECT_EQ(std::get<ErrorReply>(*err).message, "xA");
}

TEST(ResponseRead, RefusalsWithTheirTexts) {
  // Lists the alternatives in the same order that variant_from_name uses for its indices.
  const std::string kList =
      "one of `Hello`, `Loaded`, `Transcript`, `Fed`, `Finalized`, `Ok`, `Error`, `BackendError`";
  // Both arch and device are missing, yet the message names only arch. The position is the closing
  // brace of the inner object, which the marker reaches by dropping the outer brace.
  std::string loaded_without_arch_device = R"({"Loaded":{"variant":"","backend":"","on_gpu":false,)"
                                           R"("capabilities":)" + kCapsJson +
                                           R"(,"supports_initial_prompt":true,)"
                                           R"("supports_long_form":false,"supports_vocabulary":true}})";
  std::string loaded_twice_on_gpu = kLoadedJson;
  // Inserts a second on_gpu just before the final brace. rfind then finds this later key, and +8,
  // the length of "on_gpu" with its quotes, puts the expected position right after it.
  loaded_twice_on_gpu.insert(loaded_twice_on_gpu.size() - 1, R"(,"on_gpu":false)");
  loaded_twice_on_gpu = R"({"Loaded":)" + loaded_twice_on_gpu + "}";
  struct Case {
    std::string json;
    std::string message;
    std::string marker;  // the position is at the end of this text
  };
  // A bare string for a struct or newtype alternative fails just after that string. In map form
  // the error points at the offending value or key, and a second key after a complete value is
  // refused.
  const Case cases[] = {
      {R"("Fed")", "invalid type: unit variant, expected struct variant", R"("Fed")"},
      {R"("Hello")", "invalid type: unit variant, expected struct variant", R"("Hello")"},
      {R"( "Finalized")", "invalid type: unit variant, expected struct variant", R"( "Finalized")"},
      {R"("Error")", "invalid type: unit variant, expected newtype variant", R"("Error")"},
      {R"("Loaded")", "invalid type: unit variant, expected newtype variant", R"("Loaded")"},
      {R"("Transcript")", "invalid type: unit variant, expected newtype variant", R"("Transcript")"},
      {R"("BackendError")", "invalid type: unit variant, expected newtype variant",
       R"("BackendError")"},
      {R"("ok")", "unknown variant `ok`, expected " + kList, R"("ok")"},
      {R"({"OK":null})", "unknown variant `OK`, expected " + kList, R"({"OK")"},
      {R"({"Fed":{}})", "missing field `update`", R"({"Fed":{})"},
      {R"({"Fed":{"update":{},"text":{"full":1}}})", "invalid type: integer `1`, expected a string",
       R"({"Fed":{"update":{},"text":{"full":1)"},
      {R"({"Finalized":{}})", "missing field `update`", R"({"Finalized":{})"},
      {R"({"Finalized":{"update":{}}})", "missing field `text`", R"({"Finalized":{"update":{}})"},
      {loaded_without_arch_device, "missing field `arch`", loaded_without_arch_device.substr(0, loaded_without_arch_device.size() - 1)},
      {loaded_twice_on_gpu, "duplicate field `on_gpu`",
       loaded_twice_on_gpu.substr(0, loaded_twice_on_gpu.rfind("\"on_gpu\"") + 8)},
      {R"({"Hello":{"devices":[{}]}})", "missing field `name`", R"({"Hello":{"devices":[{})"},
      {R"({"Hello":{"devices":{}}})", "invalid type: map, expected a sequence",
       R"({"Hello":{"devices":)"},
      {R"({"Hello":{"devices":null,"devices":null}})", "duplicate field `devices`",
       R"({"Hello":{"devices":null,"devices")"},
      {R"({"Ok":{}})", "invalid type: map, expected unit", R"({"Ok":)"},
      {R"({"Error":null})", "invalid type: null, expected a string", R"({"Error":null)"},
      {R"({"Error":"a","Ok":null})", "expected value", R"({"Error":"a")"},
      {R"({"Transcript":{"segments":null}})", "invalid type: null, expected a sequence",
       R"({"Transcript":{"segments":null)"},
  };
  for (const Case& c : cases) {
    auto r = decode_response(c.json);
    ASSERT_FALSE(r) << c.json;
    // at_end_of turns the point where the marker ends inside json into the position suffix that
    // display() must append to the message.
    EXPECT_EQ(r.error().display(), c.message + at_end_of(c.json, c.marker)) << c.json;
  }
}

TEST(ResponseRead, EveryFailureEndsWithAPosition) {
  for (std::string_view bad : {"", "   ", "\"Ok\" x", "\"Ok\"\"Ok\"", "{}", "5", "[\"Ok\"]",
                               "{\"Ok\":null", "\"Fed\"", "{\"Fed\":{}}"}) {
    auto r = decode_response(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().display(), HasSubstr(" at line 1 column ")) << bad;
  }
}

TEST(ResponseRead, VariantNames) {
  // Indices follow the order listed in kList: Hello is 0, and BackendError, the last of eight, is
  // 7.
  EXPECT_EQ(variant_from_name("Hello"), 0u);
  EXPECT_EQ(variant_from_name("BackendError"), 7u);
  auto bad = variant_from_name("ok");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown variant `ok`, expected one of `Hello`, `Loaded`, `Transcript`, `Fed`, "
            "`Finalized`, `Ok`, `Error`, `BackendError`");
}

// Only the Backend kind becomes a BackendErrorReply, with the prefix "backend error: ". Every
// other kind in these cases becomes an ErrorReply with a kind-specific prefix, and Other keeps its
// message bare.
TEST(EngineErrorReply, BackendKindBecomesBackendError) {
  auto backend = engine_error_reply(EngineError::make(EngineErrorKind::Backend, "vk lost"));
  ASSERT_TRUE(std::holds_alternative<BackendErrorReply>(backend));
  EXPECT_EQ(std::get<BackendErrorReply>(backend).message, "backend error: vk lost");

  struct Case {
    EngineError error;
    std::string text;
  };
  EngineError aborted = EngineError::make(EngineErrorKind::Aborted, "stop");
  // The partial transcript of an aborted run does not appear in the reply text.
  aborted.partial = Transcript{};
  const Case cases[] = {
      {EngineError::make(EngineErrorKind::ModelLoad, "bad magic"), "model load failed: bad magic"},
      {EngineError::make(EngineErrorKind::Other, "status 99"), "status 99"},
      {EngineError::make(EngineErrorKind::Busy, "a stream is active"), "model busy: a stream is active"},
      {aborted, "operation aborted: stop"},
      {EngineError::nul(3, std::string("ab\0c", 4)),
       "string contains an interior NUL byte: nul byte found in provided data at position: 3"},
  };
  for (const Case& c : cases) {
    auto reply = engine_error_reply(c.error);
    ASSERT_TRUE(std::holds_alternative<ErrorReply>(reply)) << c.text;
    EXPECT_EQ(std::get<ErrorReply>(reply).message, c.text);
  }
}

// The device text comes from description when it is non-empty, else from name, and is "unknown"
// when no device is given. on_gpu follows the device type when a device is given, and the backend
// name otherwise.
TEST(LoadedDevice, DescriptionThenNameThenUnknown) {
  DeviceInfo igpu;
  igpu.name = "Vulkan1";
  igpu.description = "Intel UHD";
  igpu.device_type = DeviceType::Igpu;
  LoadedInfo info;
  info.backend = "Vulkan";
  set_loaded_device(info, igpu);
  EXPECT_EQ(info.device, "Intel UHD");
  // An integrated GPU counts as on the GPU.
  EXPECT_TRUE(info.on_gpu);

  igpu.description.clear();
  igpu.device_type = DeviceType::Accel;
  set_loaded_device(info, igpu);
  EXPECT_EQ(info.device, "Vulkan1");
  // An Accel device, though not a CPU, does not count as on the GPU.
  EXPECT_FALSE(info.on_gpu);

  struct Case {
    std::string backend;
    bool on_gpu;
  };
  // With no device, on_gpu is false only for an empty backend or "cpu" in any letter case;
  // "cpu-accel" being true shows that the whole name is matched, not a prefix.
  for (const Case& c : {Case{"", false}, Case{"CPU", false}, Case{"cpu", false},
                        Case{"Cpu", false}, Case{"CUDA", true}, Case{"cpu-accel", true}}) {
    info.backend = c.backend;
    set_loaded_device(info, std::nullopt);
    EXPECT_EQ(info.device, "unknown");
    EXPECT_EQ(info.on_gpu, c.on_gpu) << c.backend;
  }
}

// debug_text follows a derived Debug layout: unit variants by name, newtype variants in
// parentheses, structs in braces, optionals as None or Some(...), and strings quoted with escapes.
TEST(DebugText, RepliesInTheirDerivedForm) {
  EXPECT_EQ(debug_text(OkReply{}), "Ok");
  EXPECT_EQ(debug_text(ErrorReply{"abc"}), R"(Error("abc"))");
  EXPECT_EQ(debug_text(BackendErrorReply{"a\"b\n"}), R"(BackendError("a\"b\n"))");
  EXPECT_EQ(debug_text(HelloReply{}), "Hello { devices: None }");
  EXPECT_EQ(debug_text(HelloReply{std::vector<DeviceInfo>{}}), "Hello { devices: Some([]) }");
  // With device_id "7" set, the key takes the "id" form ["Vulkan","id","7"] instead of the name
  // form.
  DeviceInfo d = device_identity_key({"V0", "GPU", "Vulkan", DeviceType::Gpu, "7", 4, 0});
  EXPECT_EQ(debug_text(HelloReply{std::vector<DeviceInfo>{d}}),
            R"(Hello { devices: Some([DeviceInfo { name: "V0", description: "GPU", kind: "Vulkan", )"
            R"(device_type: Gpu, device_id: Some("7"), memory_total: 4, index: Some(0), )"
            R"(key: "[\"Vulkan\",\"id\",\"7\"]" }]) })");
  EXPECT_EQ(debug_text(LoadedReply{loaded()}),
            R"(Loaded(LoadedInfo { arch: "whisper", variant: "small", backend: "Vulkan", )"
            R"(device: "Radeon RX", on_gpu: true, capabilities: Capabilities { )"
            R"(native_sample_rate: 16000, languages: ["en", "de"], translate_target_languages: [], )"
            R"(max_timestamp_kind: Word, supports_language_detect: true, supports_translate: false, )"
            R"(supports_streaming: true, supports_spec_decode: false, max_audio_ms: 1800000 }, )"
            R"(supports_initial_prompt: true, supports_long_form: false, supports_vocabulary: true }))");
  // Stream text is never printed: each text field shows only its length in bytes, while the
  // update's numbers and the language appear in full.
  const std::string line = debug_text(FinalizedReply{StreamUpdate{}, StreamText{"x", "", "x"}, "en"});
  EXPECT_EQ(line,
            "Finalized { update: StreamUpdate { result_changed: false, is_final: false, revision: 0, "
            "input_received_ms: 0, audio_committed_ms: 0, buffered_ms: 0, committed_changed: false, "
            "tentative_changed: false }, text: StreamText { full: <1 bytes>, committed: <0 bytes>, "
            "tentative: <1 bytes> }, language: Some(\"en\") }");
}

// Every place where text can appear in a transcript or stream reply must print as a byte count.
// The 19-byte input must not leak its digits, and each line must contain no newline.
TEST(DebugText, NeverShowsWhatWasSaid) {
  const std::string secret = "my bank PIN is 4711";
  Transcript t;
  t.text = secret;
  t.raw_text = secret;
  t.segments = {Segment{.text = secret}};
  t.words = {Word{.text = secret}};
  t.tokens = {Token{.p = 0.25f, .text = secret}};
  t.timings.decode_ms = 12.0f;
  const std::string replies[] = {
      debug_text(TranscriptReply{t}),
      debug_text(FedReply{StreamUpdate{}, StreamText{secret, secret, secret}}),
      debug_text(FinalizedReply{StreamUpdate{}, StreamText{secret, secret, secret}, "de"}),
  };
  for (const std::string& line : replies) {
    EXPECT_THAT(line, Not(HasSubstr("4711")));
    EXPECT_THAT(line, HasSubstr("<19 bytes>"));
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  // Numeric fields next to the hidden text are still shown, and floats keep a fractional part, as
  // in 12.0. The unset language and timestamp_kind print as None and Auto.
  EXPECT_THAT(replies[0], HasSubstr("Token { id: 0, p: 0.25, t0_ms: 0"));
  EXPECT_THAT(replies[0], HasSubstr("decode_ms: 12.0 }"));
  EXPECT_THAT(replies[0], HasSubstr("language: None, timestamp_kind: Auto, "));
}

}  // namespace
}  // namespace korva::engine
