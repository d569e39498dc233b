/*
 * Converts the engine's result records to and from JSON and renders them as one-line diagnostic
 * texts. Each writer rebuilds its target as an ordered object and fills it member by member,
 * writing enums as names taken from the name tables. Each reader describes its record as a static
 * array of Field entries built with KORVA_FIELD and hands it to detail::read_record through
 * read_whole, which fills a value-initialised record; nested lists go through detail::read_list
 * with the per-element readers. The same name tables serve name() on the way out and
 * read_unit_variant on the way in, so a table's order must match the enum values. Debug texts are
 * assembled with DebugRecord, and spoken text goes only through detail::debug_private_text.
 */
#include "engine/protocol/records.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "engine/protocol/json_support.h"

namespace korva::engine {

using detail::DebugRecord;
using detail::Field;
using detail::ojson;
using detail::RecordShape;

namespace {

// Position k holds the name of TimestampKind value k; for example, Word = 3 gives "Word". Both
// name() and read_timestamp_kind use this table, so reordering it changes the written names and
// which enum a name decodes to.
constexpr std::array<std::string_view, 5> kTimestampKindNames = {"None", "Auto", "Segment", "Word",
                                                                  "Token"};
// Position k holds the name of DeviceType value k, used by name() and read_device_type; Unknown
// sits at index 4.
constexpr std::array<std::string_view, 5> kDeviceTypeNames = {"Cpu", "Gpu", "Igpu", "Accel",
                                                               "Unknown"};

// A stage time that is not finite has no JSON number; null would make the
// whole Transcript unreadable (no Timings field takes null), so it goes out as
// 0, the reader's value for a stage the engine did not time.
ojson timing_value(float ms) { return std::isfinite(ms) ? detail::f32_value(ms) : ojson(0.0); }

// Null decodes to kNoProbability (NaN), which mirrors the writer turning a NaN probability into
// null. A missing key never reaches this reader and keeps the member default, which is also
// kNoProbability.
json::Result<float> read_probability(const json::Node& v) {
  if (v.is_null()) return kNoProbability;
  return json::read_f32(v);
}

json::Result<std::vector<std::string>> read_strings(const json::Node& v) {
  return json::read_string_list(v);
}

}  // namespace

// A value outside the five enumerators cannot index the table and falls back to "None"; for
// example, static_cast<TimestampKind>(9) gives "None".
std::string_view name(TimestampKind kind) {
  auto k = static_cast<std::size_t>(kind);
  return k < kTimestampKindNames.size() ? kTimestampKindNames[k] : "None";
}

// An out-of-range DeviceType falls back to "Unknown" instead of indexing past the table.
std::string_view name(DeviceType type) {
  auto k = static_cast<std::size_t>(type);
  return k < kDeviceTypeNames.size() ? kDeviceTypeNames[k] : "Unknown";
}

// ---- Identity key ----

std::string device_key(std::string_view kind, const std::optional<std::string>& device_id,
                       std::string_view name) {
  // Each part becomes its own JSON string element, so a kind or name containing commas, brackets
  // or quotes is escaped and cannot merge with its neighbour. For example, kind "vulkan" with no
  // id and name "GPU 0" gives ["vulkan","name","GPU 0"].
  ojson key = ojson::array();
  key.push_back(std::string(kind));
  // An identifier, when present, takes precedence over the name, so two devices that share a name
  // but differ in id get different keys. The "id"/"name" tag keeps an id that equals some device's
  // name from producing the same key.
  if (device_id) {
    key.push_back("id");
    key.push_back(*device_id);
  } else {
    key.push_back("name");
    key.push_back(std::string(name));
  }
  return detail::dump(key);
}

// Copies each DeviceDescription member across unchanged, including an absent index, and derives
// key from kind, device_id and name. The key is computed here once and stored; readers later take
// it as written.
DeviceInfo device_identity_key(const DeviceDescription& device) {
  DeviceInfo info;
  info.name = device.name;
  info.description = device.description;
  info.kind = device.kind;
  info.device_type = device.device_type;
  info.device_id = device.device_id;
  info.memory_total = device.memory_total;
  info.index = device.index;
  info.key = device_key(device.kind, device.device_id, device.name);
  return info;
}

// ---- Writing ----

void to_json(ojson& out, const Segment& v) {
  // Assigning a fresh object discards whatever out held before, and ordered_json then keeps the
  // members in the order they are assigned here, which is the declaration order the header
  // promises.
  out = ojson::object();
  out["t0_ms"] = v.t0_ms;
  out["t1_ms"] = v.t1_ms;
  out["first_word"] = v.first_word;
  out["n_words"] = v.n_words;
  out["first_token"] = v.first_token;
  out["n_tokens"] = v.n_tokens;
  out["text"] = v.text;
  out["speaker_id"] = v.speaker_id;
}

void to_json(ojson& out, const Word& v) {
  out = ojson::object();
  out["t0_ms"] = v.t0_ms;
  out["t1_ms"] = v.t1_ms;
  out["seg_index"] = v.seg_index;
  out["first_token"] = v.first_token;
  out["n_tokens"] = v.n_tokens;
  out["text"] = v.text;
}

void to_json(ojson& out, const Token& v) {
  out = ojson::object();
  out["id"] = v.id;
  // The probability goes through f32_value, so a NaN meaning "no value" is written as null rather
  // than as a number JSON cannot express; read_probability turns that null back into NaN.
  out["p"] = detail::f32_value(v.p);
  out["t0_ms"] = v.t0_ms;
  out["t1_ms"] = v.t1_ms;
  out["seg_index"] = v.seg_index;
  out["word_index"] = v.word_index;
  out["text"] = v.text;
}

void to_json(ojson& out, const SpeakerSegment& v) {
  out = ojson::object();
  out["t0_ms"] = v.t0_ms;
  out["t1_ms"] = v.t1_ms;
  out["speaker_id"] = v.speaker_id;
  out["p"] = detail::f32_value(v.p);
}

void to_json(ojson& out, const Timings& v) {
  out = ojson::object();
  // Stage times go through timing_value, not f32_value, so a non-finite time comes out as 0 rather
  // than null.
  out["load_ms"] = timing_value(v.load_ms);
  out["mel_ms"] = timing_value(v.mel_ms);
  out["encode_ms"] = timing_value(v.encode_ms);
  out["decode_ms"] = timing_value(v.decode_ms);
}

void to_json(ojson& out, const Transcript& v) {
  out = ojson::object();
  out["text"] = v.text;
  out["raw_text"] = v.raw_text;
  // An absent language is written as null; read_opt_string reads that null back as an empty
  // optional.
  out["language"] = detail::optional_value(v.language);
  // The enum is written as its table name, for example "Segment", which read_timestamp_kind maps
  // back to the same value.
  out["timestamp_kind"] = name(v.timestamp_kind);
  // Assigning a vector of records makes nlohmann convert each element through the matching to_json
  // overload found by argument-dependent lookup, so the result is an array of objects.
  out["segments"] = v.segments;
  out["speaker_segments"] = v.speaker_segments;
  out["words"] = v.words;
  out["tokens"] = v.tokens;
  out["timings"] = v.timings;
}

void to_json(ojson& out, const StreamUpdate& v) {
  out = ojson::object();
  out["result_changed"] = v.result_changed;
  out["is_final"] = v.is_final;
  out["revision"] = v.revision;
  out["input_received_ms"] = v.input_received_ms;
  out["audio_committed_ms"] = v.audio_committed_ms;
  out["buffered_ms"] = v.buffered_ms;
  out["committed_changed"] = v.committed_changed;
  out["tentative_changed"] = v.tentative_changed;
}

void to_json(ojson& out, const StreamText& v) {
  out = ojson::object();
  out["full"] = v.full;
  out["committed"] = v.committed;
  out["tentative"] = v.tentative;
}

// The string vectors become JSON arrays, and max_timestamp_kind is written by name, like the
// transcript's timestamp_kind.
void to_json(ojson& out, const Capabilities& v) {
  out = ojson::object();
  out["native_sample_rate"] = v.native_sample_rate;
  out["languages"] = v.languages;
  out["translate_target_languages"] = v.translate_target_languages;
  out["max_timestamp_kind"] = name(v.max_timestamp_kind);
  out["supports_language_detect"] = v.supports_language_detect;
  out["supports_translate"] = v.supports_translate;
  out["supports_streaming"] = v.supports_streaming;
  out["supports_spec_decode"] = v.supports_spec_decode;
  out["max_audio_ms"] = v.max_audio_ms;
}

void to_json(ojson& out, const DeviceInfo& v) {
  out = ojson::object();
  out["name"] = v.name;
  out["description"] = v.description;
  out["kind"] = v.kind;
  out["device_type"] = name(v.device_type);
  // An absent device_id or index is written as null. The stored key is written unchanged and is
  // not recomputed from kind, id and name.
  out["device_id"] = detail::optional_value(v.device_id);
  out["memory_total"] = v.memory_total;
  out["index"] = detail::optional_value(v.index);
  out["key"] = v.key;
}

// ---- Reading ----

// One field: its JSON name, whether it is required, and how its value is read
// into the record member of the same name.
#define KORVA_FIELD(Record, member, required, reader)                             \
  Field<Record> {                                                                  \
    #member, required, [](Record& r, const json::Node& n) -> json::Result<void> { \
      return detail::assign(r.member, reader(n));                                  \
    }                                                                              \
  }

// read_unit_variant yields the position of the matching name in kTimestampKindNames, which is cast
// straight to the enum; any failure is passed on unchanged.
json::Result<TimestampKind> read_timestamp_kind(const json::Node& v) {
  auto k = json::read_unit_variant(v, kTimestampKindNames);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<TimestampKind>(*k);
}

// Same mapping as read_timestamp_kind, against kDeviceTypeNames.
json::Result<DeviceType> read_device_type(const json::Node& v) {
  auto k = json::read_unit_variant(v, kDeviceTypeNames);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<DeviceType>(*k);
}

namespace {

// The record starts value-initialised, so any member the JSON leaves out keeps the default from
// its declaration. On failure the partly filled record is dropped and only the error is returned.
// The shape carries only the expected description.
template <class R, std::size_t N>
json::Result<R> read_whole(const json::Node& v, std::string_view expected,
                           const std::array<Field<R>, N>& fields) {
  R out{};
  auto r = detail::read_record(v, RecordShape{expected}, fields, out);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

json::Result<std::optional<std::string>> read_opt_string(const json::Node& v) {
  return json::read_optional_string(v);
}

// Null or a missing key leaves index empty; otherwise the value must read as an unsigned 64-bit
// integer.
json::Result<std::optional<std::uint64_t>> read_opt_u64(const json::Node& v) {
  return detail::read_optional<std::uint64_t>(v, json::read_u64);
}

// The element readers are the public read_segment, read_speaker_segment, read_word and read_token,
// so list items follow the same field rules as a record read on its own.
json::Result<std::vector<Segment>> read_segments(const json::Node& v) {
  return detail::read_list<Segment>(v, read_segment);
}
json::Result<std::vector<SpeakerSegment>> read_speaker_segments(const json::Node& v) {
  return detail::read_list<SpeakerSegment>(v, read_speaker_segment);
}
json::Result<std::vector<Word>> read_words(const json::Node& v) {
  return detail::read_list<Word>(v, read_word);
}
json::Result<std::vector<Token>> read_tokens(const json::Node& v) {
  return detail::read_list<Token>(v, read_token);
}

}  // namespace

// The field table is built once on first call and shared by later calls. Every field is optional,
// so {"text":"hi"} gives a Segment with text "hi" and zero for all counts, times and speaker_id.
json::Result<Segment> read_segment(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(Segment, t0_ms, false, json::read_i64),
      KORVA_FIELD(Segment, t1_ms, false, json::read_i64),
      KORVA_FIELD(Segment, first_word, false, json::read_i32),
      KORVA_FIELD(Segment, n_words, false, json::read_i32),
      KORVA_FIELD(Segment, first_token, false, json::read_i32),
      KORVA_FIELD(Segment, n_tokens, false, json::read_i32),
      KORVA_FIELD(Segment, text, false, json::read_string),
      KORVA_FIELD(Segment, speaker_id, false, json::read_i32),
  };
  return read_whole(v, "struct Segment", fields);
}

json::Result<Word> read_word(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(Word, t0_ms, false, json::read_i64),
      KORVA_FIELD(Word, t1_ms, false, json::read_i64),
      KORVA_FIELD(Word, seg_index, false, json::read_i32),
      KORVA_FIELD(Word, first_token, false, json::read_i32),
      KORVA_FIELD(Word, n_tokens, false, json::read_i32),
      KORVA_FIELD(Word, text, false, json::read_string),
  };
  return read_whole(v, "struct Word", fields);
}

// p goes through read_probability, so a null written for a NaN probability reads back as
// kNoProbability.
json::Result<Token> read_token(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(Token, id, false, json::read_i32),
      KORVA_FIELD(Token, p, false, read_probability),
      KORVA_FIELD(Token, t0_ms, false, json::read_i64),
      KORVA_FIELD(Token, t1_ms, false, json::read_i64),
      KORVA_FIELD(Token, seg_index, false, json::read_i32),
      KORVA_FIELD(Token, word_index, false, json::read_i32),
      KORVA_FIELD(Token, text, false, json::read_string),
  };
  return read_whole(v, "struct Token", fields);
}

json::Result<SpeakerSegment> read_speaker_segment(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(SpeakerSegment, t0_ms, false, json::read_i64),
      KORVA_FIELD(SpeakerSegment, t1_ms, false, json::read_i64),
      KORVA_FIELD(SpeakerSegment, speaker_id, false, json::read_i32),
      KORVA_FIELD(SpeakerSegment, p, false, read_probability),
  };
  return read_whole(v, "struct SpeakerSegment", fields);
}

// Each stage time is read as a plain 32-bit float; timing_value never writes null for these, so no
// null handling is needed.
json::Result<Timings> read_timings(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(Timings, load_ms, false, json::read_f32),
      KORVA_FIELD(Timings, mel_ms, false, json::read_f32),
      KORVA_FIELD(Timings, encode_ms, false, json::read_f32),
      KORVA_FIELD(Timings, decode_ms, false, json::read_f32),
  };
  return read_whole(v, "struct Timings", fields);
}

// Nested members go through the list readers and read_timings. A Transcript without timestamp_kind
// keeps the default Auto, not None.
json::Result<Transcript> read_transcript(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(Transcript, text, false, json::read_string),
      KORVA_FIELD(Transcript, raw_text, false, json::read_string),
      KORVA_FIELD(Transcript, language, false, read_opt_string),
      KORVA_FIELD(Transcript, timestamp_kind, false, read_timestamp_kind),
      KORVA_FIELD(Transcript, segments, false, read_segments),
      KORVA_FIELD(Transcript, speaker_segments, false, read_speaker_segments),
      KORVA_FIELD(Transcript, words, false, read_words),
      KORVA_FIELD(Transcript, tokens, false, read_tokens),
      KORVA_FIELD(Transcript, timings, false, read_timings),
  };
  return read_whole(v, "struct Transcript", fields);
}

json::Result<StreamUpdate> read_stream_update(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(StreamUpdate, result_changed, false, json::read_bool),
      KORVA_FIELD(StreamUpdate, is_final, false, json::read_bool),
      KORVA_FIELD(StreamUpdate, revision, false, json::read_i32),
      KORVA_FIELD(StreamUpdate, input_received_ms, false, json::read_i64),
      KORVA_FIELD(StreamUpdate, audio_committed_ms, false, json::read_i64),
      KORVA_FIELD(StreamUpdate, buffered_ms, false, json::read_i64),
      KORVA_FIELD(StreamUpdate, committed_changed, false, json::read_bool),
      KORVA_FIELD(StreamUpdate, tentative_changed, false, json::read_bool),
  };
  return read_whole(v, "struct StreamUpdate", fields);
}

json::Result<StreamText> read_stream_text(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(StreamText, full, false, json::read_string),
      KORVA_FIELD(StreamText, committed, false, json::read_string),
      KORVA_FIELD(StreamText, tentative, false, json::read_string),
  };
  return read_whole(v, "struct StreamText", fields);
}

// Every field is marked required, so an object that omits any key, for example max_audio_ms, fails
// instead of falling back to a default.
json::Result<Capabilities> read_capabilities(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(Capabilities, native_sample_rate, true, json::read_i32),
      KORVA_FIELD(Capabilities, languages, true, read_strings),
      KORVA_FIELD(Capabilities, translate_target_languages, true, read_strings),
      KORVA_FIELD(Capabilities, max_timestamp_kind, true, read_timestamp_kind),
      KORVA_FIELD(Capabilities, supports_language_detect, true, json::read_bool),
      KORVA_FIELD(Capabilities, supports_translate, true, json::read_bool),
      KORVA_FIELD(Capabilities, supports_streaming, true, json::read_bool),
      KORVA_FIELD(Capabilities, supports_spec_decode, true, json::read_bool),
      KORVA_FIELD(Capabilities, max_audio_ms, true, json::read_i64),
  };
  return read_whole(v, "struct Capabilities", fields);
}

// Only device_id and index may be missing. key is taken as written and not checked against
// device_key, so whatever the sender stored comes through.
json::Result<DeviceInfo> read_device_info(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(DeviceInfo, name, true, json::read_string),
      KORVA_FIELD(DeviceInfo, description, true, json::read_string),
      KORVA_FIELD(DeviceInfo, kind, true, json::read_string),
      KORVA_FIELD(DeviceInfo, device_type, true, read_device_type),
      KORVA_FIELD(DeviceInfo, device_id, false, read_opt_string),
      KORVA_FIELD(DeviceInfo, memory_total, true, json::read_u64),
      KORVA_FIELD(DeviceInfo, index, false, read_opt_u64),
      KORVA_FIELD(DeviceInfo, key, true, json::read_string),
  };
  return read_whole(v, "struct DeviceInfo", fields);
}

#undef KORVA_FIELD

// ---- Diagnostic texts ----

namespace {

// Takes a 64-bit parameter, so one helper serves both the 32-bit and the 64-bit integer fields.
std::string debug_int(std::int64_t v) { return fmt::format("{}", v); }

// Each string is quoted with debug_quote and the list is framed by detail::debug_list.
std::string debug_strings(const std::vector<std::string>& items) {
  return detail::debug_list(items, [](const std::string& s) { return debug_quote(s); });
}

}  // namespace

std::string debug_text(TimestampKind v) { return std::string(name(v)); }
std::string debug_text(DeviceType v) { return std::string(name(v)); }

// Text goes through debug_private_text, while the numeric fields are printed in full.
std::string debug_text(const Segment& v) {
  return DebugRecord("Segment")
      .field("t0_ms", debug_int(v.t0_ms))
      .field("t1_ms", debug_int(v.t1_ms))
      .field("first_word", debug_int(v.first_word))
      .field("n_words", debug_int(v.n_words))
      .field("first_token", debug_int(v.first_token))
      .field("n_tokens", debug_int(v.n_tokens))
      .field("text", detail::debug_private_text(v.text))
      .field("speaker_id", debug_int(v.speaker_id))
      .finish();
}

std::string debug_text(const Word& v) {
  return DebugRecord("Word")
      .field("t0_ms", debug_int(v.t0_ms))
      .field("t1_ms", debug_int(v.t1_ms))
      .field("seg_index", debug_int(v.seg_index))
      .field("first_token", debug_int(v.first_token))
      .field("n_tokens", debug_int(v.n_tokens))
      .field("text", detail::debug_private_text(v.text))
      .finish();
}

std::string debug_text(const Token& v) {
  return DebugRecord("Token")
      .field("id", debug_int(v.id))
      .field("p", detail::debug_f32(v.p))
      .field("t0_ms", debug_int(v.t0_ms))
      .field("t1_ms", debug_int(v.t1_ms))
      .field("seg_index", debug_int(v.seg_index))
      .field("word_index", debug_int(v.word_index))
      .field("text", detail::debug_private_text(v.text))
      .finish();
}

std::string debug_text(const SpeakerSegment& v) {
  return DebugRecord("SpeakerSegment")
      .field("t0_ms", debug_int(v.t0_ms))
      .field("t1_ms", debug_int(v.t1_ms))
      .field("speaker_id", debug_int(v.speaker_id))
      .field("p", detail::debug_f32(v.p))
      .finish();
}

// Stage times go through debug_f32, so non-finite values are shown as debug_f32 renders them
// rather than as the 0 the JSON writer uses.
std::string debug_text(const Timings& v) {
  return DebugRecord("Timings")
      .field("load_ms", detail::debug_f32(v.load_ms))
      .field("mel_ms", detail::debug_f32(v.mel_ms))
      .field("encode_ms", detail::debug_f32(v.encode_ms))
      .field("decode_ms", detail::debug_f32(v.decode_ms))
      .finish();
}

// The generic lambda serves all four list types, each element going through its own debug_text
// overload; timestamp_kind and timings also use their overloads.
std::string debug_text(const Transcript& v) {
  auto render = [](const auto& item) { return debug_text(item); };
  return DebugRecord("Transcript")
      .field("text", detail::debug_private_text(v.text))
      .field("raw_text", detail::debug_private_text(v.raw_text))
      .field("language", debug_optional(v.language))
      .field("timestamp_kind", debug_text(v.timestamp_kind))
      .field("segments", detail::debug_list(v.segments, render))
      .field("speaker_segments", detail::debug_list(v.speaker_segments, render))
      .field("words", detail::debug_list(v.words, render))
      .field("tokens", detail::debug_list(v.tokens, render))
      .field("timings", debug_text(v.timings))
      .finish();
}

// Flags go through debug_bool and counters through debug_int.
std::string debug_text(const StreamUpdate& v) {
  return DebugRecord("StreamUpdate")
      .field("result_changed", detail::debug_bool(v.result_changed))
      .field("is_final", detail::debug_bool(v.is_final))
      .field("revision", debug_int(v.revision))
      .field("input_received_ms", debug_int(v.input_received_ms))
      .field("audio_committed_ms", debug_int(v.audio_committed_ms))
      .field("buffered_ms", debug_int(v.buffered_ms))
      .field("committed_changed", detail::debug_bool(v.committed_changed))
      .field("tentative_changed", detail::debug_bool(v.tentative_changed))
      .finish();
}

// All three stream texts are spoken content, so each goes through debug_private_text.
std::string debug_text(const StreamText& v) {
  return DebugRecord("StreamText")
      .field("full", detail::debug_private_text(v.full))
      .field("committed", detail::debug_private_text(v.committed))
      .field("tentative", detail::debug_private_text(v.tentative))
      .finish();
}

// The language lists are quoted in full because they carry codes, not spoken text.
std::string debug_text(const Capabilities& v) {
  return DebugRecord("Capabilities")
      .field("native_sample_rate", debug_int(v.native_sample_rate))
      .field("languages", debug_strings(v.languages))
      .field("translate_target_languages", debug_strings(v.translate_target_languages))
      .field("max_timestamp_kind", debug_text(v.max_timestamp_kind))
      .field("supports_language_detect", detail::debug_bool(v.supports_language_detect))
      .field("supports_translate", detail::debug_bool(v.supports_translate))
      .field("supports_streaming", detail::debug_bool(v.supports_streaming))
      .field("supports_spec_decode", detail::debug_bool(v.supports_spec_decode))
      .field("max_audio_ms", debug_int(v.max_audio_ms))
      .finish();
}

// Device strings are quoted in full, unlike transcript text. memory_total and index are formatted
// with fmt directly because debug_int's signed 64-bit parameter cannot hold unsigned values above
// 2^63-1. An absent index prints kDebugNone, and a present one is wrapped by debug_some.
std::string debug_text(const DeviceInfo& v) {
  return DebugRecord("DeviceInfo")
      .field("name", debug_quote(v.name))
      .field("description", debug_quote(v.description))
      .field("kind", debug_quote(v.kind))
      .field("device_type", debug_text(v.device_type))
      .field("device_id", debug_optional(v.device_id))
      .field("memory_total", fmt::format("{}", v.memory_total))
      .field("index", v.index ? debug_some(fmt::format("{}", *v.index)) : std::string(kDebugNone))
      .field("key", debug_quote(v.key))
      .finish();
}

}  // namespace korva::engine
