/*
 * Tests `encode_request` and `decode_request` for each `Request` variant. Writing gives one exact
 * text per variant: unit variants become bare strings and the others become a one-key object named
 * after the variant. Reading is more lenient, accepting unit variants as `{"Name":null}`, struct
 * bodies as positional arrays, unknown keys and surrounding whitespace. Refusals produce exact
 * messages followed by a line and column. Round trips require that decoding the encoded form gives
 * the request back, except for non-finite floats, which return as absent.
 */
#include "engine/protocol/request.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tests/test_support.h"

namespace korva::engine {
namespace {

using testing::at_end_of;
using testing::at_start_of;

// The exact written form of a default `RunOptions`, reused wherever a test only cares about other
// parts of the request. Its key order is the writing order.
constexpr std::string_view kDefaultRunOptions =
    R"({"task":"Transcribe","timestamps":"Auto","pnc":"Default","itn":"Default",)"
    R"("diarize":"Default","language":null,"target_language":null,"keep_special_tags":false,)"
    R"("spec_k_drafts":-1,"family":null,"vocabulary":[],"prompt":null,"prefix":null})";

// A failed encode is reported together with its error, and the empty string is returned so the
// following comparison fails instead of the test crashing.
std::string encoded(const Request& r) {
  auto text = encode_request(r);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// ---- Writing ----

TEST(RequestWrite, EveryVariantHasItsExactText) {
  // The device key is plain text. When written inside `{"Key":...}` it becomes a JSON string, so
  // its inner quotes are escaped.
  LoadRequest load_key{"/m/a.gguf", ComputeBackend::Vulkan,
                       DeviceSelector::by_key(R"(["Vulkan","id","0"])")};
  // Backslashes and quotes in the path are escaped on writing. The largest u64 index is written
  // exactly.
  LoadRequest load_index{"C:\\m\\\"q\".gguf", ComputeBackend::Cpu,
                         DeviceSelector::by_index(std::numeric_limits<std::uint64_t>::max())};
  struct Case {
    Request request;
    std::string json;
  };
  // `Feed` and `StreamReset` carry no data and are written as bare strings. `Auto` is written as a
  // string, while `Key` and `Index` wrap their value in a one-key object.
  const Case cases[] = {
      {HelloRequest{true}, R"({"Hello":{"list_devices":true}})"},
      {LoadRequest{"/m/a.gguf", ComputeBackend::Cpu, DeviceSelector::automatic()},
       R"({"Load":{"path":"/m/a.gguf","backend":"Cpu","device":"Auto"}})"},
      {load_key,
       R"({"Load":{"path":"/m/a.gguf","backend":"Vulkan","device":{"Key":"[\"Vulkan\",\"id\",\"0\"]"}}})"},
      {load_index,
       R"({"Load":{"path":"C:\\m\\\"q\".gguf","backend":"Cpu","device":{"Index":18446744073709551615}}})"},
      {RunRequest{}, std::string(R"({"Run":{"options":)") + std::string(kDefaultRunOptions) + "}}"},
      {FeedRequest{}, R"("Feed")"},
      {FinalizeRequest{true}, R"({"Finalize":{"want_language":true}})"},
      {StreamResetRequest{}, R"("StreamReset")"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.request), c.json);
}

// Optional floats set to NaN or infinity write as `null`, exactly like unset ones. Finite floats
// use the shortest form, so 0.7f gives `0.7` and -1.0f keeps `.0`. The seed reaches the u32
// maximum. The newline is escaped, while `ü` and `Ω` are written unescaped.
TEST(RequestWrite, OptionsWithFamiliesAndFloats) {
  RunOptions run;
  run.task = RunTask::Translate;
  run.timestamps = TimestampKind::Word;
  run.pnc = Toggle::On;
  run.itn = Toggle::Off;
  run.language = "de";
  run.target_language = "en";
  run.keep_special_tags = true;
  run.spec_k_drafts = 4;
  WhisperRunOptions w;
  w.initial_prompt = "Tschüss\n";
  w.condition_on_prev_tokens = false;
  w.temperature = 0.7f;
  w.temperature_inc = std::numeric_limits<float>::quiet_NaN();
  w.logprob_thold = -1.0f;
  w.no_speech_thold = std::numeric_limits<float>::infinity();
  w.max_prev_context_tokens = -3;
  w.seed = 4294967295u;
  run.family = w;
  run.vocabulary = {"korva", "Ω"};
  run.prompt = "p";
  StreamOptions stream;
  stream.commit_policy = CommitPolicy::StablePrefix;
  stream.stable_prefix_agreement_n = 2;
  // The arguments are `left_ms`, `chunk_ms` and `right_ms`, so the empty `chunk_ms` writes as
  // `null`.
  stream.family = ParakeetBufferedStreamOptions{1000, std::nullopt, 500};

  EXPECT_EQ(
      encoded(StreamBeginRequest{run, stream}),
      R"({"StreamBegin":{"run":{"task":"Translate","timestamps":"Word","pnc":"On","itn":"Off",)"
      R"("diarize":"Default","language":"de","target_language":"en","keep_special_tags":true,)"
      R"("spec_k_drafts":4,"family":{"Whisper":{"initial_prompt":"Tschüss\n",)"
      R"("condition_on_prev_tokens":false,"temperature":0.7,"temperature_inc":null,)"
      R"("compression_ratio_thold":null,"logprob_thold":-1.0,"no_speech_thold":null,)"
      R"("max_prev_context_tokens":-3,"seed":4294967295,"max_initial_timestamp":null}},)"
      R"("vocabulary":["korva","Ω"],"prompt":"p","prefix":null},)"
      R"("stream":{"commit_policy":"StablePrefix","stable_prefix_agreement_n":2,)"
      R"("family":{"ParakeetBuffered":{"left_ms":1000,"chunk_ms":null,"right_ms":500}}}}})");
}

// Each stream family is written under its own tag. The tag need not be the type name:
// `VoxtralRealtimeStreamOptions` writes `VoxtralRealtime`. A default `StreamOptions` writes `Auto`
// and agreement count 0 before the family.
TEST(RequestWrite, StreamFamilyVariants) {
  struct Case {
    StreamFamilyOptions family;
    std::string json;
  };
  const Case cases[] = {
      {ParakeetStreamOptions{7}, R"({"ParakeetStream":{"att_context_right":7}})"},
      {MoonshineStreamingOptions{}, R"({"MoonshineStreaming":{"min_decode_interval_ms":null}})"},
      {VoxtralRealtimeStreamOptions{6, 200},
       R"({"VoxtralRealtime":{"num_delay_tokens":6,"min_decode_interval_ms":200}})"},
  };
  for (const Case& c : cases) {
    StreamOptions s;
    s.family = c.family;
    EXPECT_EQ(encoded(StreamBeginRequest{{}, s}),
              std::string(R"({"StreamBegin":{"run":)") + std::string(kDefaultRunOptions) +
                  R"(,"stream":{"commit_policy":"Auto","stable_prefix_agreement_n":0,"family":)" +
                  c.json + "}}}");
  }
}

// Decoding the encoded text must give back an equal request. The inputs cover a quote and a
// control character in the vocabulary, an empty prefix kept distinct from an absent one, the tiny
// float 1e-7, seed 0, and a negative interval beside an absent delay count.
TEST(RequestWrite, WritingThenReadingGivesTheRequestBack) {
  RunOptions run;
  run.task = RunTask::Instruct;
  run.diarize = Toggle::On;
  run.vocabulary = {"a\"b", "\x01"};
  run.prefix = "";
  WhisperRunOptions w;
  w.temperature = 0.1f;
  w.compression_ratio_thold = 2.4f;
  w.max_initial_timestamp = 1e-7f;
  w.seed = 0;
  run.family = w;
  StreamOptions stream;
  stream.family = VoxtralRealtimeStreamOptions{std::nullopt, -5};
  const Request requests[] = {
      HelloRequest{false},
      LoadRequest{"/ü/model.gguf", ComputeBackend::Rocm, DeviceSelector::by_key("k")},
      LoadRequest{"x", ComputeBackend::CpuAccel, DeviceSelector::by_index(3)},
      RunRequest{run},
      StreamBeginRequest{run, stream},
      FeedRequest{},
      FinalizeRequest{false},
      StreamResetRequest{},
  };
  for (const Request& r : requests) {
    auto back = decode_request(encoded(r));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, r) << encoded(r);
  }
}

// A NaN temperature is written as `null`, so it decodes as absent. The round trip is therefore not
// exact for non-finite floats, which is why the test above avoids them.
TEST(RequestWrite, NonFiniteFloatComesBackAbsent) {
  RunOptions run;
  run.family = WhisperRunOptions{.temperature = std::numeric_limits<float>::quiet_NaN()};
  auto back = decode_request(encoded(RunRequest{run}));
  ASSERT_TRUE(back) << back.error().display();
  // Both `std::get` calls assume the decoded request is a `Run` carrying the Whisper family. `get`
  // throws if it is not, which fails the test.
  const auto& w = std::get<WhisperRunOptions>(*std::get<RunRequest>(*back).options.family);
  EXPECT_FALSE(w.temperature.has_value());
}

// Display forms for logs: the index is shown in parentheses, and the key is shown quoted with its
// inner quotes escaped.
TEST(RequestWrite, DeviceSelectorTextForm) {
  EXPECT_EQ(display(DeviceSelector::automatic()), "Auto");
  EXPECT_EQ(display(DeviceSelector::by_index(2)), "Index(2)");
  EXPECT_EQ(display(DeviceSelector::by_key(R"(["Vulkan","name","GPU"])")),
            R"(Key("[\"Vulkan\",\"name\",\"GPU\"]"))");
  EXPECT_EQ(name(ComputeBackend::CpuAccel), "CpuAccel");
}

// ---- Reading ----

Request decoded(std::string_view text) {
  auto r = decode_request(text);
  EXPECT_TRUE(r) << text << " -> " << r.error().display();
  return r.value_or(Request{});
}

// Each case shows another accepted shape. A positional array fills fields in declaration order and
// leaves the rest at their defaults, so `["Translate","None"]` sets `task` and then `timestamps`.
// Enumerations may be written as `{"Cuda":null}`. Keys may come in any order. Unknown keys are
// skipped even when nested. An explicit `null` for an optional field equals leaving it out.
TEST(RequestRead, LenientForms) {
  struct Case {
    std::string json;
    Request expected;
  };
  RunOptions vocab;
  vocab.vocabulary = {"x"};
  RunOptions positional;
  positional.task = RunTask::Translate;
  positional.timestamps = TimestampKind::None;
  WhisperRunOptions empty_whisper;
  RunOptions whisper;
  whisper.family = empty_whisper;
  RunOptions drafts;
  drafts.spec_k_drafts = -1;
  drafts.language = "en";
  const Case cases[] = {
      {R"("Feed")", FeedRequest{}},
      {R"({"Feed":null})", FeedRequest{}},
      {R"( { "StreamReset" : null } )", StreamResetRequest{}},
      {"\t\"StreamReset\"\r\n", StreamResetRequest{}},
      {R"({"Load":["/a.gguf","Cpu","Auto"]})",
       LoadRequest{"/a.gguf", ComputeBackend::Cpu, DeviceSelector::automatic()}},
      {R"({"Load":{"device":{"Auto":null},"backend":{"Cuda":null},"path":"/a"}})",
       LoadRequest{"/a", ComputeBackend::Cuda, DeviceSelector::automatic()}},
      {R"({"Load":{"path":"p","backend":"Metal","device":{"Index":18446744073709551615}}})",
       LoadRequest{"p", ComputeBackend::Metal, DeviceSelector::by_index(18446744073709551615u)}},
      {R"({"Hello":[true]})", HelloRequest{true}},
      {R"({"Hello":{"list_devices":false,"later":{"x":[1,2,null]}}})", HelloRequest{false}},
      {R"({"Run":{"options":{}}})", RunRequest{}},
      {R"({"Run":{"options":[]}})", RunRequest{}},
      {R"({"Run":{"options":["Translate","None"]}})", RunRequest{positional}},
      {R"({"Run":{"options":{"future":[1,{"a":2}],"vocabulary":["x"]}}})", RunRequest{vocab}},
      {R"({"Run":{"options":{"family":{"Whisper":{}}}}})", RunRequest{whisper}},
      {R"({"Run":{"options":{"spec_k_drafts":-1,"language":"en","prompt":null}}})",
       RunRequest{drafts}},
      {R"({"StreamBegin":{"run":{},"stream":{}}})", StreamBeginRequest{}},
      {R"({"StreamBegin":[{},[]]})", StreamBeginRequest{}},
      {R"({"Finalize":{"want_language":true}})", FinalizeRequest{true}},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.json), c.expected) << c.json;
}

// An empty options object yields the defaults: Transcribe, Auto timestamps, Default toggles,
// `spec_k_drafts` of -1, and no language, family, prompt or prefix. An empty stream object yields
// the Auto policy, an agreement count of 0 and no family.
TEST(RequestRead, DefaultsOfEmptyOptions) {
  auto run = std::get<RunRequest>(decoded(R"({"Run":{"options":{}}})")).options;
  EXPECT_EQ(run.task, RunTask::Transcribe);
  EXPECT_EQ(run.timestamps, TimestampKind::Auto);
  EXPECT_EQ(run.pnc, Toggle::Default);
  EXPECT_EQ(run.itn, Toggle::Default);
  EXPECT_EQ(run.diarize, Toggle::Default);
  EXPECT_FALSE(run.keep_special_tags);
  EXPECT_EQ(run.spec_k_drafts, -1);
  EXPECT_TRUE(run.vocabulary.empty());
  EXPECT_FALSE(run.language || run.target_language || run.family || run.prompt || run.prefix);

  auto stream = std::get<StreamBeginRequest>(decoded(R"({"StreamBegin":{"run":{},"stream":{}}})"))
                    .stream;
  EXPECT_EQ(stream.commit_policy, CommitPolicy::Auto);
  EXPECT_EQ(stream.stable_prefix_agreement_n, 0u);
  EXPECT_FALSE(stream.family);
}

// The positional array `[10,20]` fills `left_ms` and `chunk_ms` in that order, and the omitted
// `right_ms` stays absent.
TEST(RequestRead, StreamFamilies) {
  auto s = std::get<StreamBeginRequest>(decoded(
      R"({"StreamBegin":{"run":{},"stream":{"family":{"MoonshineStreaming":{"min_decode_interval_ms":150}}}}})"));
  ASSERT_TRUE(s.stream.family);
  EXPECT_EQ(std::get<MoonshineStreamingOptions>(*s.stream.family).min_decode_interval_ms, 150);
  s = std::get<StreamBeginRequest>(decoded(
      R"({"StreamBegin":{"run":{},"stream":{"family":{"ParakeetBuffered":[10,20]}}}})"));
  auto b = std::get<ParakeetBufferedStreamOptions>(*s.stream.family);
  EXPECT_EQ(b.left_ms, 10);
  EXPECT_EQ(b.chunk_ms, 20);
  EXPECT_FALSE(b.right_ms);
}

TEST(RequestRead, RefusalsWithTheirTexts) {
  const std::string kRequestList =
      "one of `Hello`, `Load`, `Run`, `StreamBegin`, `Feed`, `Finalize`, `StreamReset`";
  const std::string kBackendList =
      "one of `Auto`, `Cpu`, `CpuAccel`, `Metal`, `Vulkan`, `Cuda`, `Rocm`";
  struct Case {
    std::string json;
    std::string message;  // without the position
    std::string marker;   // the position is at the end of this text; empty: no position
    bool at_start = false;
  };
  const std::string load_pre = R"({"Load":{"path":"/a","backend":)";
  // Structure rules tested here: struct variants cannot be bare strings, tags are case-sensitive,
  // and a unit variant accepts only `null`. An outer object with zero keys or with two keys gives
  // "expected value". Positional arrays must have the exact length: too few elements is an invalid
  // length, and too many is "trailing characters", with the position pointing into the first extra
  // element.
  const Case cases[] = {
      // Bare names and tags.
      {R"("Hello")", "invalid type: unit variant, expected struct variant", ""},
      {R"("Finalize")", "invalid type: unit variant, expected struct variant", ""},
      {R"("Nope")", "unknown variant `Nope`, expected " + kRequestList, R"("Nope")"},
      {R"({"feed":null})", "unknown variant `feed`, expected " + kRequestList, R"({"feed")"},
      {R"({"Feed":{}})", "invalid type: map, expected unit", R"({"Feed":)"},
      {R"({"Feed":1})", "invalid type: integer `1`, expected unit", R"({"Feed":1)"},
      {R"({"Feed":null,"Hello":{"list_devices":true}})", "expected value", R"({"Feed":null)"},
      {R"({})", "expected value", R"({})"},
      {R"({"Hello":5})", "invalid type: integer `5`, expected struct variant Request::Hello",
       R"({"Hello":5)"},
      {R"({"Hello":null})", "invalid type: null, expected struct variant Request::Hello",
       R"({"Hello":null)"},
      // Bodies.
      {R"({"Hello":{}})", "missing field `list_devices`", R"({"Hello":{})"},
      {R"({"Hello":{"list_devices":null}})", "invalid type: null, expected a boolean",
       R"({"Hello":{"list_devices":null)"},
      {R"({"Hello":{"list_devices":true,"list_devices":true}})", "duplicate field `list_devices`",
       R"({"Hello":{"list_devices":true,"list_devices")"},
      {R"({"Load":["/a"]})", "invalid length 1, expected struct variant Request::Load with 3 elements",
       R"({"Load":["/a"])"},
      {R"({"Hello":[true,false]})", "trailing characters", R"({"Hello":[true,f)"},
      {R"({"Run":{}})", "missing field `options`", R"({"Run":{})"},
      {R"({"Run":[]})", "invalid length 0, expected struct variant Request::Run with 1 element",
       R"({"Run":[])"},
      {R"({"StreamBegin":[{}]})",
       "invalid length 1, expected struct variant Request::StreamBegin with 2 elements",
       R"({"StreamBegin":[{}])"},
      {R"({"Finalize":[]})",
       "invalid length 0, expected struct variant Request::Finalize with 1 element",
       R"({"Finalize":[])"},
      {R"({"Run":{"options":null}})", "invalid type: null, expected struct RunOptions",
       R"({"Run":{"options":null)"},
      {R"({"Run":{"options":"x"}})", "invalid type: string \"x\", expected struct RunOptions",
       R"({"Run":{"options":"x")"},
      {R"({"Load":{"path":7,"backend":"Cpu","device":"Auto"}})",
       "invalid type: integer `7`, expected path string", R"({"Load":{"path":7)"},
      // Options.
      {R"({"Run":{"options":{"language":null,"language":"en"}}})", "duplicate field `language`",
       R"({"Run":{"options":{"language":null,"language")"},
      {R"({"Run":{"options":{"keep_special_tags":null}}})", "invalid type: null, expected a boolean",
       R"({"Run":{"options":{"keep_special_tags":null)"},
      {R"({"Run":{"options":{"spec_k_drafts":1.5}}})",
       "invalid type: floating point `1.5`, expected i32", R"({"Run":{"options":{"spec_k_drafts":1.5)"},
      {R"({"Run":{"options":{"spec_k_drafts":2147483648}}})",
       "invalid value: integer `2147483648`, expected i32",
       R"({"Run":{"options":{"spec_k_drafts":2147483648)"},
      {R"({"StreamBegin":{"run":{},"stream":{"stable_prefix_agreement_n":-1}}})",
       "invalid value: integer `-1`, expected u32",
       R"({"StreamBegin":{"run":{},"stream":{"stable_prefix_agreement_n":-1)"},
      {R"({"Run":{"options":{"task":"transcribe"}}})",
       "unknown variant `transcribe`, expected one of `Transcribe`, `Translate`, `Instruct`",
       R"({"Run":{"options":{"task":"transcribe")"},
      {R"({"Run":{"options":{"pnc":"on"}}})",
       "unknown variant `on`, expected one of `Default`, `Off`, `On`",
       R"({"Run":{"options":{"pnc":"on")"},
      {R"({"Run":{"options":{"family":"Whisper"}}})",
       "invalid type: unit variant, expected newtype variant",
       R"({"Run":{"options":{"family":"Whisper"})"},
      {R"({"Run":{"options":{"family":{"Parakeet":{}}}}})",
       "unknown variant `Parakeet`, expected `Whisper`",
       R"({"Run":{"options":{"family":{"Parakeet")"},
      {R"({"Run":{"options":{"family":{"Whisper":{"seed":-1}}}}})",
       "invalid value: integer `-1`, expected u32",
       R"({"Run":{"options":{"family":{"Whisper":{"seed":-1)"},
      {R"({"Run":{"options":{"family":{"Whisper":{"temperature":"hot"}}}}})",
       "invalid type: string \"hot\", expected f32",
       R"({"Run":{"options":{"family":{"Whisper":{"temperature":"hot")"},
      {R"({"Run":{"options":{"vocabulary":null}}})", "invalid type: null, expected a sequence",
       R"({"Run":{"options":{"vocabulary":null)"},
      {R"({"StreamBegin":{"run":{},"stream":{"family":"VoxtralRealtime"}}})",
       "invalid type: unit variant, expected newtype variant",
       R"({"StreamBegin":{"run":{},"stream":{"family":"VoxtralRealtime"})"},
      {R"({"StreamBegin":{"run":{},"stream":{"family":{"Moonshine":{}}}}})",
       "unknown variant `Moonshine`, expected one of `ParakeetStream`, `ParakeetBuffered`, "
       "`MoonshineStreaming`, `VoxtralRealtime`",
       R"({"StreamBegin":{"run":{},"stream":{"family":{"Moonshine")"},
      {R"({"StreamBegin":{"run":{},"stream":{"family":{"ParakeetStream":[1,2]}}}})",
       "trailing characters", R"({"StreamBegin":{"run":{},"stream":{"family":{"ParakeetStream":[1,2)"},
      // Enumerations and the device selector of Load.
      {load_pre + R"("cpu","device":"Auto"}})", "unknown variant `cpu`, expected " + kBackendList,
       load_pre + R"("cpu")"},
      {load_pre + R"("Cpu","device":"Index"}})",
       "invalid type: unit variant, expected newtype variant", load_pre + R"("Cpu","device":"Index"})"},
      {load_pre + R"("Cpu","device":"Key"}})",
       "invalid type: unit variant, expected newtype variant", load_pre + R"("Cpu","device":"Key"})"},
      {load_pre + R"("Cpu","device":"auto"}})",
       "unknown variant `auto`, expected one of `Auto`, `Key`, `Index`",
       load_pre + R"("Cpu","device":"auto")"},
      {load_pre + R"("Cpu","device":{"Index":-1}}})", "invalid value: integer `-1`, expected u64",
       load_pre + R"("Cpu","device":{"Index":-1)"},
      {load_pre + R"("Cpu","device":{"Key":5}}})", "invalid type: integer `5`, expected a string",
       load_pre + R"("Cpu","device":{"Key":5)"},
      {load_pre + R"("Cpu","device":{"Auto":1}}})", "invalid type: integer `1`, expected unit",
       load_pre + R"("Cpu","device":{"Auto":1)"},
      {load_pre + R"("Cpu","device":{"Index":1,"Key":"k"}}})", "expected value",
       load_pre + R"("Cpu","device":{"Index":1)"},
  };
  // The position text is taken from the start or the end of the marker, whichever the case asks
  // for. With no marker, the display must equal the bare message.
  for (const Case& c : cases) {
    auto r = decode_request(c.json);
    ASSERT_FALSE(r) << c.json;
    const std::string where = c.marker.empty() ? ""
                              : c.at_start     ? at_start_of(c.json, c.marker)
                                               : at_end_of(c.json, c.marker);
    EXPECT_EQ(r.error().display(), c.message + where) << c.json;
  }
}

// Empty input, whitespace only, text after a complete value, two values, unclosed brackets and a
// truncated literal must all be refused with a known position.
TEST(RequestRead, MalformedJsonAndTrailingText) {
  for (std::string_view bad : {"", " ", "\"Feed\" x", "\"Feed\"\"Feed\"", "{\"Feed\":null",
                               "[\"Feed\"", "nul"}) {
    auto r = decode_request(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_TRUE(r.error().pos.known()) << bad << " -> " << r.error().display();
    }
  }
  // Well-formed JSON whose top level is neither a string nor an object is refused at its first
  // character.
  for (std::string_view other : {"5", "null", "true", "[\"Feed\"]"}) {
    auto r = decode_request(other);
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().display(), "expected value at line 1 column 1") << other;
  }
}

// Positions count lines and reset the column after each newline. On the third line, column 30,
// counting from 1, is the closing quote of `"Sing"`.
TEST(RequestRead, PositionsCountLines) {
  auto r = decode_request("{\n  \"Run\": {\n    \"options\": {\"task\": \"Sing\"}\n  }\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "unknown variant `Sing`, expected one of `Transcribe`, `Translate`, `Instruct` at line "
            "3 column 30");
}

}  // namespace
}  // namespace korva::engine
