/*
 * Tests how protocol records are written to JSON and read back from it. Each test either writes a
 * record with `written` and compares the exact text, including key order and float form, or parses
 * text into a `json::Node` and hands it to a `read_*` function. The tests check four things:
 * default values for missing keys, round trips, non-finite floats, and the exact refusal message
 * with its position. Most keys are optional, but every `Capabilities` key and the `key` of
 * `DeviceInfo` are required.
 */
#include "engine/protocol/records.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/protocol/json_support.h"
#include "engine/tests/test_support.h"

namespace korva::engine {
namespace {

using ::testing::StartsWith;
using testing::at_end_of;

// Serialises a record through `detail::ojson` and then `detail::dump`, so the tests compare the
// full output text rather than individual fields.
template <class R>
std::string written(const R& record) {
  return detail::dump(detail::ojson(record));
}

// Parses the text and passes the node to the given reader. A parse failure is only recorded as a
// non-fatal expectation carrying the text, so every input given here must be valid JSON.
template <class Read>
auto read_text(std::string_view text, Read&& read) {
  auto node = json::parse(text);
  EXPECT_TRUE(node) << text;
  return read(*node);
}

// Non-finite values used to show which fields write them as `null` and which write them as `0.0`.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// With only `text` present, every other field takes its default: the empty `raw_text`, no
// language, `Auto` timestamps, empty lists and zero timings.
TEST(Records, TranscriptWithOnlyTextTakesDefaults) {
  auto t = read_text(R"({"text":"hello"})", read_transcript);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->text, "hello");
  EXPECT_EQ(t->raw_text, "");
  EXPECT_FALSE(t->language);
  EXPECT_EQ(t->timestamp_kind, TimestampKind::Auto);
  EXPECT_TRUE(t->segments.empty() && t->speaker_segments.empty() && t->words.empty() &&
              t->tokens.empty());
  EXPECT_EQ(t->timings.load_ms, 0.0f);
  EXPECT_EQ(t->timings.mel_ms, 0.0f);
  EXPECT_EQ(t->timings.encode_ms, 0.0f);
  EXPECT_EQ(t->timings.decode_ms, 0.0f);
}

// An empty object is valid for each of these records. Comparing written text both proves equality
// with a default-built record and pins the exact key order the writer uses.
TEST(Records, EmptyObjectsTakeDefaults) {
  auto s = read_text("{}", read_segment);
  ASSERT_TRUE(s);
  EXPECT_EQ(written(*s), written(Segment{}));
  EXPECT_EQ(written(*s),
            R"({"t0_ms":0,"t1_ms":0,"first_word":0,"n_words":0,"first_token":0,"n_tokens":0,)"
            R"("text":"","speaker_id":0})");
  auto w = read_text("{}", read_word);
  ASSERT_TRUE(w);
  EXPECT_EQ(written(*w), R"({"t0_ms":0,"t1_ms":0,"seg_index":0,"first_token":0,"n_tokens":0,"text":""})");
  auto u = read_text("{}", read_stream_update);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, StreamUpdate{});
  auto st = read_text("{}", read_stream_text);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, StreamText{});
  auto tm = read_text("{}", read_timings);
  ASSERT_TRUE(tm);
  EXPECT_EQ(written(*tm), R"({"load_ms":0.0,"mel_ms":0.0,"encode_ms":0.0,"decode_ms":0.0})");
}

// A NaN probability writes as `null`, and both `null` and an absent `p` read back as NaN.
// `std::isnan` is needed because NaN never compares equal, even to itself.
TEST(Records, MissingProbabilityIsNaN) {
  Token t;
  t.id = -2;
  t.text = "ä";
  EXPECT_EQ(written(t),
            R"({"id":-2,"p":null,"t0_ms":0,"t1_ms":0,"seg_index":0,"word_index":0,"text":"ä"})");
  for (std::string_view text : {R"({"p":null})", R"({})"}) {
    auto back = read_text(text, read_token);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan(back->p)) << text;
    auto speaker = read_text(text, read_speaker_segment);
    ASSERT_TRUE(speaker);
    EXPECT_TRUE(std::isnan(speaker->p)) << text;
  }
  // The aggregate fields are, in order, `t0_ms`, `t1_ms`, `speaker_id` and `p`, which matches the
  // key order of the written text.
  SpeakerSegment s{10, 20, 2, kNaN};
  EXPECT_EQ(written(s), R"({"t0_ms":10,"t1_ms":20,"speaker_id":2,"p":null})");
  s.p = 0.7f;
  EXPECT_EQ(written(s), R"({"t0_ms":10,"t1_ms":20,"speaker_id":2,"p":0.7})");
  auto back = read_text(written(s), read_speaker_segment);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->p, 0.7f);
}

// Each float is written in the shortest form that reads back to the same f32: `0.1f` gives `0.1`
// rather than a long double expansion, `5.0` keeps `.0`, and large or tiny values use a signed
// exponent such as `1e-07` or `3.4028235e+38`.
TEST(Records, FloatsAreShortestForTheirWidth) {
  Timings t{0.1f, 5.0f, 1e-7f, 3.4028235e38f};
  EXPECT_EQ(written(t), R"({"load_ms":0.1,"mel_ms":5.0,"encode_ms":1e-07,"decode_ms":3.4028235e+38})");
  auto back = read_text(written(t), read_timings);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->load_ms, 0.1f);
  EXPECT_EQ(back->encode_ms, 1e-7f);
  EXPECT_EQ(back->decode_ms, 3.4028235e38f);
}

// Unlike `Token::p`, a non-finite timing writes as `0.0` and not `null`, so the transcript still
// reads back. NaN, +inf and -inf all become `0.0`, while the finite 2.5 survives unchanged.
TEST(Records, NonFiniteTimingsStillReadBack) {
  Transcript t;
  t.timings = Timings{kNaN, kInf, -kInf, 2.5f};
  const std::string text = written(t);
  EXPECT_THAT(text, ::testing::EndsWith(
                        R"("timings":{"load_ms":0.0,"mel_ms":0.0,"encode_ms":0.0,"decode_ms":2.5}})"));
  auto back = read_text(text, read_transcript);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->timings.decode_ms, 2.5f);
  EXPECT_EQ(back->timings.load_ms, 0.0f);
}

// `Capabilities` has no defaults. The loop removes each member in turn and expects a refusal that
// names exactly the removed key.
TEST(Records, CapabilitiesNeedEveryKey) {
  Capabilities c;
  c.native_sample_rate = 24000;
  c.translate_target_languages = {"en"};
  c.max_timestamp_kind = TimestampKind::Segment;
  c.supports_translate = true;
  c.max_audio_ms = -1;
  const std::string full = written(c);
  EXPECT_EQ(full,
            R"({"native_sample_rate":24000,"languages":[],"translate_target_languages":["en"],)"
            R"("max_timestamp_kind":"Segment","supports_language_detect":false,)"
            R"("supports_translate":true,"supports_streaming":false,"supports_spec_decode":false,)"
            R"("max_audio_ms":-1})");
  auto node = json::parse(full);
  ASSERT_TRUE(node);
  for (std::size_t k = 0; k < node->members.size(); ++k) {
    json::Node without = *node;
    without.members.erase(without.members.begin() + static_cast<std::ptrdiff_t>(k));
    auto r = read_capabilities(without);
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.error().message, "missing field `" + node->members[k].name + "`");
  }
  // Inserting at index 1 places the extra member just after the opening brace. An unknown key is
  // skipped even when its value nests arrays and objects, and the result still equals `c`.
  std::string extra = full;
  extra.insert(1, R"("anything":[{}],)");
  auto r = read_text(extra, read_capabilities);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, c);
}

// `device_id` and `index` are optional: when absent they stay empty and write as `null`. `key` is
// required, as the second read shows.
TEST(Records, DeviceInfoOptionalKeys) {
  auto d = read_text(R"({"name":"n","description":"d","kind":"CPU","device_type":"Cpu",)"
                     R"("memory_total":0,"key":"k"})",
                     read_device_info);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_FALSE(d->device_id);
  EXPECT_FALSE(d->index);
  EXPECT_EQ(written(*d), R"({"name":"n","description":"d","kind":"CPU","device_type":"Cpu",)"
                         R"("device_id":null,"memory_total":0,"index":null,"key":"k"})");
  auto missing = read_text(R"({"name":"n","description":"d","kind":"CPU","device_type":"Cpu",)"
                           R"("memory_total":0})",
                           read_device_info);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `key`");
}

// The key is the JSON array text of the kind, then `"id"` with the device id when there is one,
// otherwise `"name"` with the name. Quotes, backslashes and newlines are escaped as in any JSON
// string.
TEST(Records, DeviceKeys) {
  EXPECT_EQ(device_key("Vulkan", std::string("0000:03:00.0"), "Vulkan0"),
            R"(["Vulkan","id","0000:03:00.0"])");
  EXPECT_EQ(device_key("Vulkan", std::nullopt, "Vulkan0"), R"(["Vulkan","name","Vulkan0"])");
  EXPECT_EQ(device_key("Q\"K", std::nullopt, "a\\b\n"), R"(["Q\"K","name","a\\b\n"])");

  // The fields are, in order, name, description, kind, device type, device id, memory total and
  // index. Because the device id is present, the key uses `"id"` and `"id-1"`, and every other
  // field is kept as given.
  DeviceInfo info = device_identity_key(
      {"Vulkan0", "Radeon \"Pro\"", "Vulkan", DeviceType::Igpu, "id-1", 123, 4});
  EXPECT_EQ(info.key, R"(["Vulkan","id","id-1"])");
  EXPECT_EQ(info.description, "Radeon \"Pro\"");
  EXPECT_EQ(info.index, 4u);
  // The key is itself JSON text stored in a string field, so its quotes are escaped a second time
  // when the record is written.
  const std::string text = written(info);
  EXPECT_EQ(text, R"({"name":"Vulkan0","description":"Radeon \"Pro\"","kind":"Vulkan",)"
                  R"("device_type":"Igpu","device_id":"id-1","memory_total":123,"index":4,)"
                  R"("key":"[\"Vulkan\",\"id\",\"id-1\"]"})");
  auto back = read_text(text, read_device_info);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, info);
}

// Each case names a reader, the exact error message, and a marker whose end gives the expected
// position. The `via` helper wraps each typed reader into one signature that returns `"ok"` or the
// error's display text.
TEST(Records, RefusalsWithTheirTexts) {
  using ReadFn = std::function<std::string(const json::Node&)>;
  auto via = [](auto read) -> ReadFn {
    return [read](const json::Node& n) {
      auto r = read(n);
      return r ? std::string("ok") : r.error().display();
    };
  };
  struct Case {
    std::string json;
    ReadFn read;
    std::string message;
    std::string marker;
  };
  // The cases cover several rules. Duplicates are caught at the second key. Variant names are
  // case-sensitive. Integers outside i32 or u64 are refused. A float such as `1.0` is refused for
  // an integer field, and `1e3` is reported as `1000.0`. `null` is refused for lists, structs,
  // floats, strings and booleans.
  const Case cases[] = {
      {R"({"text":"a","text":"b"})", via(read_transcript), "duplicate field `text`",
       R"({"text":"a","text")"},
      {R"({"language":null,"language":null})", via(read_transcript), "duplicate field `language`",
       R"({"language":null,"language")"},
      {R"({"p":null,"p":0.5})", via(read_token), "duplicate field `p`", R"({"p":null,"p")"},
      {R"({"device_id":null,"device_id":null})", via(read_device_info),
       "duplicate field `device_id`", R"({"device_id":null,"device_id")"},
      {R"({"timestamp_kind":"auto"})", via(read_transcript),
       "unknown variant `auto`, expected one of `None`, `Auto`, `Segment`, `Word`, `Token`",
       R"({"timestamp_kind":"auto")"},
      {R"({"name":"","description":"","kind":"","device_type":"gpu"})", via(read_device_info),
       "unknown variant `gpu`, expected one of `Cpu`, `Gpu`, `Igpu`, `Accel`, `Unknown`",
       R"({"name":"","description":"","kind":"","device_type":"gpu")"},
      {R"({"speaker_id":2147483648})", via(read_segment),
       "invalid value: integer `2147483648`, expected i32", R"({"speaker_id":2147483648)"},
      {R"({"n_words":-2147483649})", via(read_segment),
       "invalid value: integer `-2147483649`, expected i32", R"({"n_words":-2147483649)"},
      {R"({"id":1.0})", via(read_token), "invalid type: floating point `1.0`, expected i32",
       R"({"id":1.0)"},
      {R"({"t0_ms":1e3})", via(read_word), "invalid type: floating point `1000.0`, expected i64",
       R"({"t0_ms":1e3)"},
      {R"({"name":"","description":"","kind":"","device_type":"Cpu","memory_total":-1})",
       via(read_device_info), "invalid value: integer `-1`, expected u64",
       R"({"name":"","description":"","kind":"","device_type":"Cpu","memory_total":-1)"},
      {R"({"segments":null})", via(read_transcript), "invalid type: null, expected a sequence",
       R"({"segments":null)"},
      {R"({"timings":null})", via(read_transcript), "invalid type: null, expected struct Timings",
       R"({"timings":null)"},
      {R"({"load_ms":null})", via(read_timings), "invalid type: null, expected f32",
       R"({"load_ms":null)"},
      {R"({"text":null})", via(read_segment), "invalid type: null, expected a string",
       R"({"text":null)"},
      {R"({"is_final":1})", via(read_stream_update), "invalid type: integer `1`, expected a boolean",
       R"({"is_final":1)"},
      {R"({"words":[{"text":5}]})", via(read_transcript),
       "invalid type: integer `5`, expected a string", R"({"words":[{"text":5)"},
      {R"([])", via(read_stream_text), "invalid type: sequence, expected struct StreamText", ""},
  };
  for (const Case& c : cases) {
    auto node = json::parse(c.json);
    ASSERT_TRUE(node) << c.json;
    const std::string where =
        c.marker.empty() ? " at line 1 column 0" : at_end_of(c.json, c.marker);
    EXPECT_EQ(c.read(*node), c.message + where) << c.json;
  }
}

// Integers and exponent forms are accepted for f32 fields, so `-0.5e1` reads as -5. 16777217 is
// one past 2^24 and cannot be held exactly in an f32, so it rounds to 16777216.
TEST(Records, LenientValues) {
  auto t = read_text(R"({"load_ms":5,"mel_ms":-0.5e1,"decode_ms":16777217})", read_timings);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->load_ms, 5.0f);
  EXPECT_EQ(t->mel_ms, -5.0f);
  EXPECT_EQ(t->decode_ms, 16777216.0f);  // nearest f32
  // Empty arrays are accepted for every list, and the written text shows the full default
  // transcript in key order.
  auto tr = read_text(R"({"segments":[],"words":[],"tokens":[],"speaker_segments":[]})",
                      read_transcript);
  ASSERT_TRUE(tr);
  EXPECT_EQ(written(*tr),
            R"({"text":"","raw_text":"","language":null,"timestamp_kind":"Auto","segments":[],)"
            R"("speaker_segments":[],"words":[],"tokens":[],"timings":{"load_ms":0.0,"mel_ms":0.0,)"
            R"("encode_ms":0.0,"decode_ms":0.0}})");
  // The extremes of u64 and i64 read exactly, without passing through a float.
  auto max = read_text(R"({"memory_total":18446744073709551615,"index":18446744073709551615,)"
                       R"("name":"","description":"","kind":"","device_type":"Unknown","key":""})",
                       read_device_info);
  ASSERT_TRUE(max) << max.error().display();
  EXPECT_EQ(max->memory_total, 18446744073709551615u);
  auto i64 = read_text(R"({"t0_ms":-9223372036854775808,"t1_ms":9223372036854775807})", read_word);
  ASSERT_TRUE(i64) << i64.error().display();
  EXPECT_EQ(i64->t0_ms, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace korva::engine
