// Result records of the speech engine as they cross the worker pipe: the
// transcript of a batch run, a model's capabilities, compute devices, and the
// progress and text of a live stream.
//
// Every record is a plain value. Its JSON form lists every field in
// declaration order (absent optionals as null); the reader takes the fields in
// any order, skips keys it does not know and fills missing ones with the
// defaults given below, except where a field is marked required.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace korva::engine {

// Timestamp granularity; the value is also the engine's number for it.
enum class TimestampKind : std::uint8_t { None = 0, Auto = 1, Segment = 2, Word = 3, Token = 4 };
// Class of a compute device; the value is also the engine's number for it.
enum class DeviceType : std::uint8_t { Cpu = 0, Gpu = 1, Igpu = 2, Accel = 3, Unknown = 4 };

std::string_view name(TimestampKind kind);
std::string_view name(DeviceType type);

inline constexpr float kNoProbability = std::numeric_limits<float>::quiet_NaN();

struct Segment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t first_word = 0;
  std::int32_t n_words = 0;
  std::int32_t first_token = 0;
  std::int32_t n_tokens = 0;
  std::string text;
  std::int32_t speaker_id = 0;
};

struct Word {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t seg_index = 0;
  std::int32_t first_token = 0;
  std::int32_t n_tokens = 0;
  std::string text;
};

struct Token {
  std::int32_t id = 0;
  float p = kNoProbability;  // NaN: no value
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t seg_index = 0;
  std::int32_t word_index = 0;
  std::string text;
};

struct SpeakerSegment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t speaker_id = 0;
  float p = kNoProbability;  // NaN: no value
};

// Stage durations of one run, in milliseconds.
struct Timings {
  float load_ms = 0;
  float mel_ms = 0;
  float encode_ms = 0;
  float decode_ms = 0;
};

struct Transcript {
  std::string text;
  std::string raw_text;
  std::optional<std::string> language;
  TimestampKind timestamp_kind = TimestampKind::Auto;
  std::vector<Segment> segments;
  std::vector<SpeakerSegment> speaker_segments;
  std::vector<Word> words;
  std::vector<Token> tokens;
  Timings timings;
};

struct StreamUpdate {
  bool result_changed = false;
  bool is_final = false;
  std::int32_t revision = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t audio_committed_ms = 0;
  std::int64_t buffered_ms = 0;
  bool committed_changed = false;
  bool tentative_changed = false;
  friend bool operator==(const StreamUpdate&, const StreamUpdate&) = default;
};

struct StreamText {
  std::string full;
  std::string committed;
  std::string tentative;
  friend bool operator==(const StreamText&, const StreamText&) = default;
};

// Every field is required when reading.
struct Capabilities {
  std::int32_t native_sample_rate = 0;
  std::vector<std::string> languages;
  std::vector<std::string> translate_target_languages;
  TimestampKind max_timestamp_kind = TimestampKind::None;
  bool supports_language_detect = false;
  bool supports_translate = false;
  bool supports_streaming = false;
  bool supports_spec_decode = false;
  std::int64_t max_audio_ms = 0;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Every field but `device_id` and `index` is required when reading.
struct DeviceInfo {
  std::string name;
  std::string description;
  std::string kind;  // the engine's free-text kind label
  DeviceType device_type = DeviceType::Unknown;
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0;
  std::optional<std::uint64_t> index;  // absent for the device of a loaded model
  std::string key;                     // see device_identity_key
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// What the engine binding tells of one compute device.
struct DeviceDescription {
  std::string name;
  std::string description;
  std::string kind;
  DeviceType device_type = DeviceType::Unknown;
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0;
  std::optional<std::uint64_t> index;
};

// The stable identity of a device across worker runs: the compact JSON array
// [kind, "id", device_id] or, without an identifier, [kind, "name", name].
std::string device_key(std::string_view kind, const std::optional<std::string>& device_id,
                       std::string_view name);
// The protocol record of a device, with its key.
DeviceInfo device_identity_key(const DeviceDescription& device);

// ---- JSON writing (nlohmann ADL hooks; ordered objects keep field order) ----
// Finite floats are written as the shortest text of the 32-bit value; NaN and
// infinities as null, except in Timings (see records.cpp).

void to_json(nlohmann::ordered_json& out, const Segment& v);
void to_json(nlohmann::ordered_json& out, const Word& v);
void to_json(nlohmann::ordered_json& out, const Token& v);
void to_json(nlohmann::ordered_json& out, const SpeakerSegment& v);
void to_json(nlohmann::ordered_json& out, const Timings& v);
void to_json(nlohmann::ordered_json& out, const Transcript& v);
void to_json(nlohmann::ordered_json& out, const StreamUpdate& v);
void to_json(nlohmann::ordered_json& out, const StreamText& v);
void to_json(nlohmann::ordered_json& out, const Capabilities& v);
void to_json(nlohmann::ordered_json& out, const DeviceInfo& v);

// ---- JSON reading ----

json::Result<TimestampKind> read_timestamp_kind(const json::Node& v);
json::Result<DeviceType> read_device_type(const json::Node& v);
json::Result<Segment> read_segment(const json::Node& v);
json::Result<Word> read_word(const json::Node& v);
json::Result<Token> read_token(const json::Node& v);
json::Result<SpeakerSegment> read_speaker_segment(const json::Node& v);
json::Result<Timings> read_timings(const json::Node& v);
json::Result<Transcript> read_transcript(const json::Node& v);
json::Result<StreamUpdate> read_stream_update(const json::Node& v);
json::Result<StreamText> read_stream_text(const json::Node& v);
json::Result<Capabilities> read_capabilities(const json::Node& v);
json::Result<DeviceInfo> read_device_info(const json::Node& v);

// ---- Diagnostic texts (one line, in the derived debug form) ----
// Texts that carry what the user said (transcript, segment, word, token and
// stream texts) are shown only by their length, "<N bytes>", because these
// texts end up in log lines and error messages.

std::string debug_text(TimestampKind v);
std::string debug_text(DeviceType v);
std::string debug_text(const Segment& v);
std::string debug_text(const Word& v);
std::string debug_text(const Token& v);
std::string debug_text(const SpeakerSegment& v);
std::string debug_text(const Timings& v);
std::string debug_text(const Transcript& v);
std::string debug_text(const StreamUpdate& v);
std::string debug_text(const StreamText& v);
std::string debug_text(const Capabilities& v);
std::string debug_text(const DeviceInfo& v);

}  // namespace korva::engine
