// Requests from the engine supervisor to the worker: one per frame, as the
// frame's JSON section. Audio never travels in the JSON: Run and Feed carry it
// in the frame's audio section.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "engine/protocol/records.h"

namespace korva::engine {

enum class ComputeBackend : std::uint8_t { Auto, Cpu, CpuAccel, Metal, Vulkan, Cuda, Rocm };
// Numbered from 0 in this order; the number is what the engine receives.
enum class RunTask : std::uint8_t { Transcribe, Translate, Instruct };
enum class Toggle : std::uint8_t { Default, Off, On };
enum class CommitPolicy : std::uint8_t { Auto, OnFinalize, StablePrefix };

std::string_view name(ComputeBackend v);
std::string_view name(RunTask v);
std::string_view name(Toggle v);
std::string_view name(CommitPolicy v);

// Which compute device a model is loaded on.
struct DeviceSelector {
  enum class Kind : std::uint8_t { Auto, Key, Index };
  Kind kind = Kind::Auto;
  std::string key;          // Key: a DeviceInfo key
  std::uint64_t index = 0;  // Index: position in the engine's device list

  static DeviceSelector automatic() { return {}; }
  static DeviceSelector by_key(std::string k) { return {Kind::Key, std::move(k), 0}; }
  static DeviceSelector by_index(std::uint64_t i) { return {Kind::Index, {}, i}; }
  friend bool operator==(const DeviceSelector&, const DeviceSelector&) = default;
};

// Text form in log lines: Auto, Key("…"), Index(3).
std::string display(const DeviceSelector& selector);

// Every member absent leaves the engine's own default.
struct WhisperRunOptions {
  std::optional<std::string> initial_prompt;
  std::optional<bool> condition_on_prev_tokens;
  std::optional<float> temperature;
  std::optional<float> temperature_inc;
  std::optional<float> compression_ratio_thold;
  std::optional<float> logprob_thold;
  std::optional<float> no_speech_thold;
  std::optional<std::int32_t> max_prev_context_tokens;
  std::optional<std::uint32_t> seed;
  std::optional<float> max_initial_timestamp;
  friend bool operator==(const WhisperRunOptions&, const WhisperRunOptions&) = default;
};

using RunFamilyOptions = std::variant<WhisperRunOptions>;

struct RunOptions {
  RunTask task = RunTask::Transcribe;
  TimestampKind timestamps = TimestampKind::Auto;
  Toggle pnc = Toggle::Default;
  Toggle itn = Toggle::Default;
  Toggle diarize = Toggle::Default;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  bool keep_special_tags = false;
  std::int32_t spec_k_drafts = -1;
  std::optional<RunFamilyOptions> family;
  std::vector<std::string> vocabulary;
  std::optional<std::string> prompt;
  std::optional<std::string> prefix;
  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

struct ParakeetStreamOptions {
  std::optional<std::int32_t> att_context_right;
  friend bool operator==(const ParakeetStreamOptions&, const ParakeetStreamOptions&) = default;
};
struct ParakeetBufferedStreamOptions {
  std::optional<std::int32_t> left_ms;
  std::optional<std::int32_t> chunk_ms;
  std::optional<std::int32_t> right_ms;
  friend bool operator==(const ParakeetBufferedStreamOptions&,
                         const ParakeetBufferedStreamOptions&) = default;
};
struct MoonshineStreamingOptions {
  std::optional<std::int32_t> min_decode_interval_ms;
  friend bool operator==(const MoonshineStreamingOptions&,
                         const MoonshineStreamingOptions&) = default;
};
struct VoxtralRealtimeStreamOptions {
  std::optional<std::int32_t> num_delay_tokens;
  std::optional<std::int32_t> min_decode_interval_ms;
  friend bool operator==(const VoxtralRealtimeStreamOptions&,
                         const VoxtralRealtimeStreamOptions&) = default;
};

// Variants in wire order: ParakeetStream, ParakeetBuffered, MoonshineStreaming,
// VoxtralRealtime.
using StreamFamilyOptions = std::variant<ParakeetStreamOptions, ParakeetBufferedStreamOptions,
                                         MoonshineStreamingOptions, VoxtralRealtimeStreamOptions>;

struct StreamOptions {
  CommitPolicy commit_policy = CommitPolicy::Auto;
  std::uint32_t stable_prefix_agreement_n = 0;
  std::optional<StreamFamilyOptions> family;
  friend bool operator==(const StreamOptions&, const StreamOptions&) = default;
};

struct HelloRequest {
  bool list_devices = false;
  friend bool operator==(const HelloRequest&, const HelloRequest&) = default;
};
struct LoadRequest {
  std::string path;  // must be UTF-8 to be sent
  ComputeBackend backend = ComputeBackend::Auto;
  DeviceSelector device;
  friend bool operator==(const LoadRequest&, const LoadRequest&) = default;
};
struct RunRequest {
  RunOptions options;
  friend bool operator==(const RunRequest&, const RunRequest&) = default;
};
struct StreamBeginRequest {
  RunOptions run;
  StreamOptions stream;
  friend bool operator==(const StreamBeginRequest&, const StreamBeginRequest&) = default;
};
struct FeedRequest {
  friend bool operator==(const FeedRequest&, const FeedRequest&) = default;
};
struct FinalizeRequest {
  bool want_language = false;
  friend bool operator==(const FinalizeRequest&, const FinalizeRequest&) = default;
};
struct StreamResetRequest {
  friend bool operator==(const StreamResetRequest&, const StreamResetRequest&) = default;
};

// Variants in wire order: Hello, Load, Run, StreamBegin, Feed, Finalize,
// StreamReset.
using Request = std::variant<HelloRequest, LoadRequest, RunRequest, StreamBeginRequest,
                             FeedRequest, FinalizeRequest, StreamResetRequest>;

std::string_view request_name(const Request& request);

// The JSON section of a request frame: compact, every member in order, absent
// optionals and non-finite floats as null. Fails only for a Load path that is
// not UTF-8 ("path contains invalid UTF-8 characters").
std::expected<std::string, std::string> encode_request(const Request& request);

// Reads one request from a frame's JSON section. The error's display() is the
// message with " at line L column C" where the position is known.
json::Result<Request> decode_request(std::string_view json_text);

}  // namespace korva::engine
