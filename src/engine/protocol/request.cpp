/*
 * Encodes worker requests to JSON text and decodes them back, using an external tag: a request
 * without a body is its bare name string, and any other request is a one-member object {name:
 * body}. encode_request picks the body by the Request alternative, building nested parts with
 * device_json, run_options_json and stream_options_json, and refuses a Load whose path is not
 * valid UTF-8. decode_request parses the text, reads the tag against kRequestNames, dispatches on
 * the tag index to read_request_body, and only then requires that the root has a single member.
 * The name tables double as index maps for enums and variant alternatives, so their order must
 * match the enum values and the alternative order.
 */
#include "engine/protocol/request.h"

#include <array>

#include <fmt/format.h>

#include "base/debug_form.h"
#include "base/text.h"
#include "engine/protocol/json_support.h"

namespace korva::engine {

using detail::Field;
using detail::ojson;
using detail::RecordShape;

namespace {

// Position k is the name of Request alternative k. request_name indexes this table with
// request.index(), and decode_request and read_request_body rely on Feed being 4 and StreamReset
// 6.
constexpr std::array<std::string_view, 7> kRequestNames = {
    "Hello", "Load", "Run", "StreamBegin", "Feed", "Finalize", "StreamReset"};
// Position k is the name of ComputeBackend value k, used both by name() through name_in and by
// read_backend.
constexpr std::array<std::string_view, 7> kBackendNames = {"Auto",   "Cpu",  "CpuAccel", "Metal",
                                                            "Vulkan", "Cuda", "Rocm"};
constexpr std::array<std::string_view, 3> kTaskNames = {"Transcribe", "Translate", "Instruct"};
constexpr std::array<std::string_view, 3> kToggleNames = {"Default", "Off", "On"};
constexpr std::array<std::string_view, 3> kCommitPolicyNames = {"Auto", "OnFinalize",
                                                                 "StablePrefix"};
constexpr std::array<std::string_view, 3> kDeviceSelectorNames = {"Auto", "Key", "Index"};
constexpr std::array<std::string_view, 1> kRunFamilyNames = {"Whisper"};
// Order must match the StreamFamilyOptions alternatives: stream_family_json indexes this table
// with f.index(), and read_stream_family_body treats 0–2 by case and everything else as
// VoxtralRealtime.
constexpr std::array<std::string_view, 4> kStreamFamilyNames = {
    "ParakeetStream", "ParakeetBuffered", "MoonshineStreaming", "VoxtralRealtime"};

constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// An out-of-range value falls back to the table's first name; for example, Toggle value 7 gives
// "Default", and an unknown backend gives "Auto".
template <std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, std::size_t k) {
  return k < N ? names[k] : names[0];
}

}  // namespace

std::string_view name(ComputeBackend v) { return name_in(kBackendNames, std::size_t(v)); }
std::string_view name(RunTask v) { return name_in(kTaskNames, std::size_t(v)); }
std::string_view name(Toggle v) { return name_in(kToggleNames, std::size_t(v)); }
std::string_view name(CommitPolicy v) { return name_in(kCommitPolicyNames, std::size_t(v)); }

// For example, Index 2 gives "Index(2)", and a key is shown quoted by debug_quote. Auto, and any
// kind outside the three enumerators, ends at "Auto".
std::string display(const DeviceSelector& selector) {
  switch (selector.kind) {
    case DeviceSelector::Kind::Key: return "Key(" + debug_quote(selector.key) + ")";
    case DeviceSelector::Kind::Index: return fmt::format("Index({})", selector.index);
    case DeviceSelector::Kind::Auto: break;
  }
  return "Auto";
}

// request.index() indexes the seven names directly, with no bound check.
std::string_view request_name(const Request& request) { return kRequestNames[request.index()]; }

// ---- Writing ----

namespace {

ojson str(std::string_view s) { return ojson(std::string(s)); }

// Auto goes out as the bare string "Auto", while Key and Index become {"Key": key} and {"Index":
// n}, which is the shape read_device_selector accepts. out starts as null, and operator[] turns it
// into an object.
ojson device_json(const DeviceSelector& d) {
  ojson out;
  switch (d.kind) {
    case DeviceSelector::Kind::Auto: return str("Auto");
    case DeviceSelector::Kind::Key: out["Key"] = d.key; return out;
    case DeviceSelector::Kind::Index: out["Index"] = d.index; return out;
  }
  return str("Auto");
}

// Every option is written, with absent optionals as null, so the reader always receives the full
// member list.
ojson whisper_json(const WhisperRunOptions& w) {
  ojson out = ojson::object();
  out["initial_prompt"] = detail::optional_value(w.initial_prompt);
  out["condition_on_prev_tokens"] = detail::optional_value(w.condition_on_prev_tokens);
  out["temperature"] = detail::f32_value(w.temperature);
  out["temperature_inc"] = detail::f32_value(w.temperature_inc);
  out["compression_ratio_thold"] = detail::f32_value(w.compression_ratio_thold);
  out["logprob_thold"] = detail::f32_value(w.logprob_thold);
  out["no_speech_thold"] = detail::f32_value(w.no_speech_thold);
  out["max_prev_context_tokens"] = detail::optional_value(w.max_prev_context_tokens);
  out["seed"] = detail::optional_value(w.seed);
  out["max_initial_timestamp"] = detail::f32_value(w.max_initial_timestamp);
  return out;
}

ojson run_options_json(const RunOptions& o) {
  ojson out = ojson::object();
  out["task"] = str(name(o.task));
  out["timestamps"] = str(name(o.timestamps));
  out["pnc"] = str(name(o.pnc));
  out["itn"] = str(name(o.itn));
  out["diarize"] = str(name(o.diarize));
  out["language"] = detail::optional_value(o.language);
  out["target_language"] = detail::optional_value(o.target_language);
  out["keep_special_tags"] = o.keep_special_tags;
  out["spec_k_drafts"] = o.spec_k_drafts;
  // The family is written in the same external tag form as requests, {"Whisper": {...}}, and null
  // when none is set.
  if (o.family) {
    ojson family = ojson::object();
    family["Whisper"] = whisper_json(std::get<WhisperRunOptions>(*o.family));
    out["family"] = std::move(family);
  } else {
    out["family"] = nullptr;
  }
  out["vocabulary"] = o.vocabulary;
  out["prompt"] = detail::optional_value(o.prompt);
  out["prefix"] = detail::optional_value(o.prefix);
  return out;
}

// The body holds only the chosen alternative's members and is wrapped under its name. For example,
// ParakeetBuffered with only chunk_ms 500 gives
// {"ParakeetBuffered":{"left_ms":null,"chunk_ms":500,"right_ms":null}}.
ojson stream_family_json(const StreamFamilyOptions& f) {
  ojson body = ojson::object();
  if (auto* p = std::get_if<ParakeetStreamOptions>(&f)) {
    body["att_context_right"] = detail::optional_value(p->att_context_right);
  } else if (auto* b = std::get_if<ParakeetBufferedStreamOptions>(&f)) {
    body["left_ms"] = detail::optional_value(b->left_ms);
    body["chunk_ms"] = detail::optional_value(b->chunk_ms);
    body["right_ms"] = detail::optional_value(b->right_ms);
  } else if (auto* m = std::get_if<MoonshineStreamingOptions>(&f)) {
    body["min_decode_interval_ms"] = detail::optional_value(m->min_decode_interval_ms);
  } else if (auto* x = std::get_if<VoxtralRealtimeStreamOptions>(&f)) {
    body["num_delay_tokens"] = detail::optional_value(x->num_delay_tokens);
    body["min_decode_interval_ms"] = detail::optional_value(x->min_decode_interval_ms);
  }
  ojson out = ojson::object();
  out[std::string(kStreamFamilyNames[f.index()])] = std::move(body);
  return out;
}

ojson stream_options_json(const StreamOptions& o) {
  ojson out = ojson::object();
  out["commit_policy"] = str(name(o.commit_policy));
  out["stable_prefix_agreement_n"] = o.stable_prefix_agreement_n;
  // An absent stream family is written as null, which read_opt_stream_family reads back as empty.
  out["family"] = o.family ? stream_family_json(*o.family) : ojson(nullptr);
  return out;
}

}  // namespace

// For example, Hello with list_devices true gives {"Hello":{"list_devices":true}}. The only error
// this function returns itself is the invalid-path refusal.
std::expected<std::string, std::string> encode_request(const Request& request) {
  ojson body = ojson::object();
  if (auto* hello = std::get_if<HelloRequest>(&request)) {
    body["list_devices"] = hello->list_devices;
  } else if (auto* load = std::get_if<LoadRequest>(&request)) {
    // The path is checked before anything is built, so a byte sequence that cannot form a JSON
    // string comes back as an error value rather than reaching dump.
    if (!text::is_valid_utf8(load->path)) return std::unexpected(std::string(kPathNotUtf8));
    body["path"] = load->path;
    body["backend"] = str(name(load->backend));
    body["device"] = device_json(load->device);
  } else if (auto* run = std::get_if<RunRequest>(&request)) {
    body["options"] = run_options_json(run->options);
  } else if (auto* begin = std::get_if<StreamBeginRequest>(&request)) {
    body["run"] = run_options_json(begin->run);
    body["stream"] = stream_options_json(begin->stream);
  } else if (auto* fin = std::get_if<FinalizeRequest>(&request)) {
    body["want_language"] = fin->want_language;
  } else {
    // Feed and StreamReset carry nothing: the bare name.
    return detail::dump(str(request_name(request)));
  }
  // The body is wrapped under the request's name, giving the one-member object that decode_request
  // expects.
  ojson out = ojson::object();
  out[std::string(request_name(request))] = std::move(body);
  return detail::dump(out);
}

// ---- Reading ----

#define KORVA_FIELD(Record, member, required, reader)                             \
  Field<Record> {                                                                  \
    #member, required, [](Record& r, const json::Node& n) -> json::Result<void> { \
      return detail::assign(r.member, reader(n));                                  \
    }                                                                              \
  }

namespace {

// The position of the matching name is cast straight to E, so E's values must equal the table
// positions.
template <class E, std::size_t N>
json::Result<E> read_unit_enum(const json::Node& v, const std::array<std::string_view, N>& names) {
  auto k = json::read_unit_variant(v, names);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<E>(*k);
}

json::Result<ComputeBackend> read_backend(const json::Node& v) {
  return read_unit_enum<ComputeBackend>(v, kBackendNames);
}
json::Result<RunTask> read_task(const json::Node& v) {
  return read_unit_enum<RunTask>(v, kTaskNames);
}
json::Result<Toggle> read_toggle(const json::Node& v) {
  return read_unit_enum<Toggle>(v, kToggleNames);
}
json::Result<CommitPolicy> read_commit_policy(const json::Node& v) {
  return read_unit_enum<CommitPolicy>(v, kCommitPolicyNames);
}

json::Result<std::optional<std::string>> read_opt_string(const json::Node& v) {
  return json::read_optional_string(v);
}
json::Result<std::optional<bool>> read_opt_bool(const json::Node& v) {
  return detail::read_optional<bool>(v, json::read_bool);
}
json::Result<std::optional<float>> read_opt_f32(const json::Node& v) {
  return detail::read_optional<float>(v, json::read_f32);
}
json::Result<std::optional<std::int32_t>> read_opt_i32(const json::Node& v) {
  return detail::read_optional<std::int32_t>(v, json::read_i32);
}
json::Result<std::optional<std::uint32_t>> read_opt_u32(const json::Node& v) {
  return detail::read_optional<std::uint32_t>(v, json::read_u32);
}

// Only a string node is accepted, and its text is taken as is; anything else fails as a mismatch
// against "path string".
json::Result<std::string> read_path(const json::Node& v) {
  if (v.kind != json::Kind::String) return std::unexpected(detail::type_mismatch(v, "path string"));
  return v.text;
}

// Accepts the bare "Auto" or {"Auto": null}, {"Key": string} and {"Index": unsigned integer}; a
// bare "Key" or "Index" is refused because those need a payload. The single-member check runs
// after the payload is read, so a payload error is reported first, and {"Key":"a","Index":1} still
// fails.
json::Result<DeviceSelector> read_device_selector(const json::Node& v) {
  auto tag = detail::read_variant_tag(v, kDeviceSelectorNames);
  if (!tag) return std::unexpected(std::move(tag.error()));
  DeviceSelector out;
  out.kind = static_cast<DeviceSelector::Kind>(tag->index);
  if (!tag->payload) {
    if (out.kind != DeviceSelector::Kind::Auto)
      return std::unexpected(detail::bare_name_refused("newtype variant"));
    return out;
  }
  const json::Node& payload = *tag->payload;
  switch (out.kind) {
    case DeviceSelector::Kind::Auto:
      if (!payload.is_null()) return std::unexpected(detail::type_mismatch(payload, "unit"));
      break;
    case DeviceSelector::Kind::Key: {
      auto key = json::read_string(payload);
      if (!key) return std::unexpected(std::move(key.error()));
      out.key = std::move(*key);
      break;
    }
    case DeviceSelector::Kind::Index: {
      auto index = json::read_u64(payload);
      if (!index) return std::unexpected(std::move(index.error()));
      out.index = *index;
      break;
    }
  }
  auto single = detail::expect_single_member(v);
  if (!single) return std::unexpected(std::move(single.error()));
  return out;
}

// Options records: object or positional array; what is not given keeps its
// default (or stays absent).
template <class R, std::size_t N>
json::Result<R> read_options(const json::Node& v, std::string_view expected,
                             const std::array<Field<R>, N>& fields) {
  // The record starts value-initialised, so members that are not given keep their declared
  // defaults; any error is passed on unchanged.
  R out{};
  auto r = detail::read_record(v, RecordShape{expected, true, {}}, fields, out);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Every member is an optional read with a read_opt_* helper, so null and a missing key both leave
// the option absent.
json::Result<WhisperRunOptions> read_whisper(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(WhisperRunOptions, initial_prompt, false, read_opt_string),
      KORVA_FIELD(WhisperRunOptions, condition_on_prev_tokens, false, read_opt_bool),
      KORVA_FIELD(WhisperRunOptions, temperature, false, read_opt_f32),
      KORVA_FIELD(WhisperRunOptions, temperature_inc, false, read_opt_f32),
      KORVA_FIELD(WhisperRunOptions, compression_ratio_thold, false, read_opt_f32),
      KORVA_FIELD(WhisperRunOptions, logprob_thold, false, read_opt_f32),
      KORVA_FIELD(WhisperRunOptions, no_speech_thold, false, read_opt_f32),
      KORVA_FIELD(WhisperRunOptions, max_prev_context_tokens, false, read_opt_i32),
      KORVA_FIELD(WhisperRunOptions, seed, false, read_opt_u32),
      KORVA_FIELD(WhisperRunOptions, max_initial_timestamp, false, read_opt_f32),
  };
  return read_options(v, "struct WhisperRunOptions", fields);
}

// Only the "Whisper" tag exists; a bare name is refused because the family needs a body. The
// single-member check follows the body read.
json::Result<RunFamilyOptions> read_run_family(const json::Node& v) {
  auto tag = detail::read_variant_tag(v, kRunFamilyNames);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (!tag->payload) return std::unexpected(detail::bare_name_refused("newtype variant"));
  auto whisper = read_whisper(*tag->payload);
  if (!whisper) return std::unexpected(std::move(whisper.error()));
  auto single = detail::expect_single_member(v);
  if (!single) return std::unexpected(std::move(single.error()));
  return RunFamilyOptions{std::move(*whisper)};
}

// Null means no family; otherwise the value must be a tagged family object.
json::Result<std::optional<RunFamilyOptions>> read_opt_run_family(const json::Node& v) {
  return detail::read_optional<RunFamilyOptions>(v, read_run_family);
}

json::Result<std::vector<std::string>> read_strings(const json::Node& v) {
  return json::read_string_list(v);
}

// timestamps uses read_timestamp_kind, so run options and Transcript share one set of timestamp
// names. All fields are optional, so {} gives a RunOptions with every default.
json::Result<RunOptions> read_run_options(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(RunOptions, task, false, read_task),
      KORVA_FIELD(RunOptions, timestamps, false, read_timestamp_kind),
      KORVA_FIELD(RunOptions, pnc, false, read_toggle),
      KORVA_FIELD(RunOptions, itn, false, read_toggle),
      KORVA_FIELD(RunOptions, diarize, false, read_toggle),
      KORVA_FIELD(RunOptions, language, false, read_opt_string),
      KORVA_FIELD(RunOptions, target_language, false, read_opt_string),
      KORVA_FIELD(RunOptions, keep_special_tags, false, json::read_bool),
      KORVA_FIELD(RunOptions, spec_k_drafts, false, json::read_i32),
      KORVA_FIELD(RunOptions, family, false, read_opt_run_family),
      KORVA_FIELD(RunOptions, vocabulary, false, read_strings),
      KORVA_FIELD(RunOptions, prompt, false, read_opt_string),
      KORVA_FIELD(RunOptions, prefix, false, read_opt_string),
  };
  return read_options(v, "struct RunOptions", fields);
}

// variant is the tag's position in kStreamFamilyNames; the default branch takes index 3,
// VoxtralRealtime. wrap lifts a result holding one alternative into a StreamFamilyOptions result
// and passes errors through unchanged.
json::Result<StreamFamilyOptions> read_stream_family_body(std::size_t variant,
                                                          const json::Node& v) {
  auto wrap = [](auto r) -> json::Result<StreamFamilyOptions> {
    if (!r) return std::unexpected(std::move(r.error()));
    return StreamFamilyOptions{std::move(*r)};
  };
  switch (variant) {
    case 0: {
      static const std::array fields = {
          KORVA_FIELD(ParakeetStreamOptions, att_context_right, false, read_opt_i32),
      };
      return wrap(read_options(v, "struct ParakeetStreamOptions", fields));
    }
    case 1: {
      static const std::array fields = {
          KORVA_FIELD(ParakeetBufferedStreamOptions, left_ms, false, read_opt_i32),
          KORVA_FIELD(ParakeetBufferedStreamOptions, chunk_ms, false, read_opt_i32),
          KORVA_FIELD(ParakeetBufferedStreamOptions, right_ms, false, read_opt_i32),
      };
      return wrap(read_options(v, "struct ParakeetBufferedStreamOptions", fields));
    }
    case 2: {
      static const std::array fields = {
          KORVA_FIELD(MoonshineStreamingOptions, min_decode_interval_ms, false, read_opt_i32),
      };
      return wrap(read_options(v, "struct MoonshineStreamingOptions", fields));
    }
    default: {
      static const std::array fields = {
          KORVA_FIELD(VoxtralRealtimeStreamOptions, num_delay_tokens, false, read_opt_i32),
          KORVA_FIELD(VoxtralRealtimeStreamOptions, min_decode_interval_ms, false, read_opt_i32),
      };
      return wrap(read_options(v, "struct VoxtralRealtimeStreamOptions", fields));
    }
  }
}

// Like read_run_family: a tagged body is required, the body is read first, and then the object
// must have exactly one member.
json::Result<StreamFamilyOptions> read_stream_family(const json::Node& v) {
  auto tag = detail::read_variant_tag(v, kStreamFamilyNames);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (!tag->payload) return std::unexpected(detail::bare_name_refused("newtype variant"));
  auto family = read_stream_family_body(tag->index, *tag->payload);
  if (!family) return family;
  auto single = detail::expect_single_member(v);
  if (!single) return std::unexpected(std::move(single.error()));
  return family;
}

json::Result<std::optional<StreamFamilyOptions>> read_opt_stream_family(const json::Node& v) {
  return detail::read_optional<StreamFamilyOptions>(v, read_stream_family);
}

// All three fields are optional; a missing family stays empty and commit_policy keeps its default.
json::Result<StreamOptions> read_stream_options(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(StreamOptions, commit_policy, false, read_commit_policy),
      KORVA_FIELD(StreamOptions, stable_prefix_agreement_n, false, json::read_u32),
      KORVA_FIELD(StreamOptions, family, false, read_opt_stream_family),
  };
  return read_options(v, "struct StreamOptions", fields);
}

// Request bodies: every member required; a short positional form is refused.
template <class R, std::size_t N>
json::Result<Request> read_body(const json::Node& v, std::string_view expected,
                                std::string_view short_array,
                                const std::array<Field<R>, N>& fields) {
  // Unlike read_options, this form also passes a short-array description, and the filled record
  // becomes the matching Request alternative.
  R out{};
  auto r = detail::read_record(v, RecordShape{expected, true, short_array}, fields, out);
  if (!r) return std::unexpected(std::move(r.error()));
  return Request{std::move(out)};
}

// Cases follow kRequestNames positions. Feed (4) and the default branch, StreamReset (6), accept
// only a null payload such as {"Feed": null}; any other payload fails as a mismatch against
// "unit".
json::Result<Request> read_request_body(std::size_t variant, const json::Node& v) {
  switch (variant) {
    case 0: {
      static const std::array fields = {
          KORVA_FIELD(HelloRequest, list_devices, true, json::read_bool),
      };
      return read_body(v, "struct variant Request::Hello",
                       "struct variant Request::Hello with 1 element", fields);
    }
    case 1: {
      static const std::array fields = {
          KORVA_FIELD(LoadRequest, path, true, read_path),
          KORVA_FIELD(LoadRequest, backend, true, read_backend),
          KORVA_FIELD(LoadRequest, device, true, read_device_selector),
      };
      return read_body(v, "struct variant Request::Load",
                       "struct variant Request::Load with 3 elements", fields);
    }
    case 2: {
      static const std::array fields = {
          KORVA_FIELD(RunRequest, options, true, read_run_options),
      };
      return read_body(v, "struct variant Request::Run",
                       "struct variant Request::Run with 1 element", fields);
    }
    case 3: {
      static const std::array fields = {
          KORVA_FIELD(StreamBeginRequest, run, true, read_run_options),
          KORVA_FIELD(StreamBeginRequest, stream, true, read_stream_options),
      };
      return read_body(v, "struct variant Request::StreamBegin",
                       "struct variant Request::StreamBegin with 2 elements", fields);
    }
    case 5: {
      static const std::array fields = {
          KORVA_FIELD(FinalizeRequest, want_language, true, json::read_bool),
      };
      return read_body(v, "struct variant Request::Finalize",
                       "struct variant Request::Finalize with 1 element", fields);
    }
    case 4:
      if (!v.is_null()) return std::unexpected(detail::type_mismatch(v, "unit"));
      return Request{FeedRequest{}};
    default:
      if (!v.is_null()) return std::unexpected(detail::type_mismatch(v, "unit"));
      return Request{StreamResetRequest{}};
  }
}

}  // namespace

#undef KORVA_FIELD

// For example, {"Run":{"options":{}}} decodes to a RunRequest with default options, "Feed" to a
// FeedRequest, and a bare "Run" is refused. Parse errors and tag errors are returned unchanged.
json::Result<Request> decode_request(std::string_view json_text) {
  auto root = json::parse(json_text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto tag = detail::read_variant_tag(*root, kRequestNames);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (!tag->payload) {
    // Bare names are accepted only for the two requests without a body.
    if (tag->index == 4) return Request{FeedRequest{}};
    if (tag->index == 6) return Request{StreamResetRequest{}};
    // A bare name of a variant that needs a body: this refusal has no position.
    return std::unexpected(detail::bare_name_refused("struct variant"));
  }
  auto request = read_request_body(tag->index, *tag->payload);
  if (!request) return request;
  // Checked after the body is read, so {"Hello":{...},"Load":{...}} fails even when the Hello body
  // is valid, and any body error is reported before the extra member.
  auto single = detail::expect_single_member(*root);
  if (!single) return std::unexpected(std::move(single.error()));
  return request;
}

}  // namespace korva::engine
