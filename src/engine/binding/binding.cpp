/*
 * Wraps the C transcribe library for the engine: it turns library records and texts into engine
 * types, checks the library's version, routes its log lines into the engine log, lists devices,
 * loads models, and runs batch transcriptions and streams through sessions. Library records are
 * zero-filled and passed to the library's own initialiser before any field is written. A model's
 * shared core holds a lock and a stream_active flag. begin_stream sets the flag under that lock,
 * and a stream clears it when it ends, is finalized or is reset; a batch run on any session of the
 * model is refused while the flag is set. Run parameters keep their strings and family extension
 * in an owned block, so the pointers in the run record stay valid for the length of the call.
 */
#include "engine/binding/binding.h"

#include <cstring>
#include <deque>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <transcribe.h>

#include "base/log.h"
#include "base/text.h"

namespace korva::engine {

namespace {

// Zero-fills a library record and lets its initialiser prepare it.
template <class Record>
Record prepared(void (*init)(Record*)) {
  Record r;
  // Zeroing first means any field the initialiser does not set holds zero, not leftover stack
  // bytes, when the record reaches the library.
  std::memset(&r, 0, sizeof r);
  init(&r);
  return r;
}

// A text for the library: refused when it holds a NUL byte.
std::expected<std::string, EngineError> to_library(std::string_view text) {
  // The library takes C strings, which would be cut short at the first NUL: "en\0us" would reach
  // it as "en". So the text is refused instead, and the error keeps the offset and the whole text.
  if (auto k = text.find('\0'); k != std::string_view::npos) {
    return std::unexpected(EngineError::nul(k, std::string(text)));
  }
  return std::string(text);
}

// Absent and empty are the same here: a null pointer and an empty string both give nullopt,
// because library_text turns null into an empty string.
std::optional<std::string> optional_text(const char* text) {
  std::string s = library_text(text);
  if (s.empty()) return std::nullopt;
  return s;
}

TimestampKind timestamp_kind_from(std::int32_t v) {
  // Codes are mapped by number only within 0 to 4; anything else, such as -1 or 5, reads as None
  // rather than becoming an enum value with no name.
  if (v >= 0 && v <= 4) return static_cast<TimestampKind>(v);
  return TimestampKind::None;
}

DeviceType device_type_from(std::int32_t v) {
  // Library device type codes; any code outside 0 to 3 becomes Unknown rather than an error.
  switch (v) {
    case 0: return DeviceType::Cpu;
    case 1: return DeviceType::Gpu;
    case 2: return DeviceType::Igpu;
    case 3: return DeviceType::Accel;
    default: return DeviceType::Unknown;
  }
}

EngineDevice device_from_info(const transcribe_device_info& info, const transcribe_device* handle,
                              std::optional<std::uint64_t> index) {
  // index is the enumeration position when the device comes from list_devices and empty when it
  // comes from a model; the handle is stored as the raw library pointer.
  EngineDevice d;
  d.name = library_text(info.name);
  d.description = library_text(info.description);
  d.kind = library_text(info.kind);
  d.device_id = optional_text(info.device_id);
  d.memory_total = info.memory_total;
  d.device_type = device_type_from(info.device_type);
  d.handle = handle;
  d.index = index;
  return d;
}

std::vector<std::string> text_array(const char* const* items, std::int32_t count) {
  std::vector<std::string> out;
  // A null array or a count below one gives an empty list; each entry passes through library_text,
  // so a null entry becomes an empty string rather than being skipped.
  if (items == nullptr || count < 1) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) out.push_back(library_text(items[k]));
  return out;
}

// Negative counts from the library become zero, so that casting them to size_t for reserve in
// collect_transcript cannot turn -1 into a huge size; 0 stays 0 and positive counts pass
// unchanged.
std::int32_t clamp_count(std::int32_t n) { return n < 1 ? 0 : n; }

StreamUpdate update_from(const transcribe_stream_update& u) {
  StreamUpdate s;
  // The library's integer flags become bools by testing for non-zero, so any non-zero value counts
  // as true.
  s.result_changed = u.result_changed != 0;
  s.is_final = u.is_final != 0;
  s.revision = u.revision;
  s.input_received_ms = u.input_received_ms;
  s.audio_committed_ms = u.audio_committed_ms;
  s.buffered_ms = u.buffered_ms;
  s.committed_changed = u.committed_changed != 0;
  s.tentative_changed = u.tentative_changed != 0;
  return s;
}

}  // namespace

// ---- texts and errors ----

std::string library_text(const char* raw) {
  // Null gives an empty string; other bytes go through lossy_utf8, so invalid UTF-8 is replaced
  // rather than refused.
  if (raw == nullptr) return {};
  return text::lossy_utf8(raw);
}

std::optional<EngineError> length_error(std::uint64_t count) {
  // The library takes lengths as int32: counts up to 2147483647 pass, while 2147483648 gives
  // InvalidArgument before any cast can wrap.
  if (count <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return EngineError::make(EngineErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", count));
}

// ---- library-wide ----

std::expected<void, EngineError> init_backends_default() {
  // Any non-zero status is an error; the status is turned into an EngineError that names the
  // operation.
  const std::int32_t status = transcribe_init_backends_default();
  if (status != 0) return std::unexpected(status_to_error(status, "init_backends_default"));
  return {};
}

std::expected<void, EngineError> init_backends_with(const transcribe_backend_init_params& params) {
  const std::int32_t status = transcribe_init_backends_ex(&params);
  if (status != 0) return std::unexpected(status_to_error(status, "init_backends_with"));
  return {};
}

std::expected<void, EngineError> init_backends_cpu_only() {
  // Starts from the library's defaults and changes only two fields: no module directory, and CPU
  // only.
  auto params = prepared(transcribe_backend_init_params_init);
  params.module_dir = nullptr;
  params.cpu_only = 1;
  return init_backends_with(params);
}

// Keeps the leading run of digits and dots, then drops trailing dots. For example, "0.4.2-rc1"
// gives "0.4.2", "0.4." gives "0.4", and a version that starts with a letter gives an empty base.
std::string_view version_base(std::string_view version) {
  std::size_t n = 0;
  while (n < version.size() && ((version[n] >= '0' && version[n] <= '9') || version[n] == '.')) ++n;
  while (n > 0 && version[n - 1] == '.') --n;
  return version.substr(0, n);
}

std::optional<std::string> version_mismatch(std::string_view library_version) {
  // Only base versions are compared, so a suffix after the numbers never causes a mismatch:
  // "0.4.2-rc1" matches "0.4.2".
  if (version_base(library_version) == version_base(kBindingLibraryVersion)) return std::nullopt;
  return fmt::format(
      "loaded transcribe library is {}, but these bindings were generated for {} (base versions must "
      "match pre-1.0)",
      library_version, kBindingLibraryVersion);
}

std::expected<void, std::string> check_library_version() {
  // Computed by the first caller; concurrent callers wait for it.
  static const std::optional<std::string> outcome = version_mismatch(library_text(transcribe_version()));
  // The outcome is fixed for the process: a mismatch found once is returned to every later caller
  // without asking the library again.
  if (outcome) return std::unexpected(*outcome);
  return {};
}

extern "C" void engine_log_callback(std::int32_t level, const char* text, void* /*context*/) {
  // A null text is dropped. Levels 1 to 5 map onto engine levels, with 5 sharing Info with 1, and
  // any other level, 0 included, is dropped without writing.
  if (text == nullptr) return;
  try {
    std::string message = library_text(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    log::Level mapped;
    switch (level) {
      case 1: mapped = log::Level::Info; break;
      case 2: mapped = log::Level::Warn; break;
      case 3: mapped = log::Level::Error; break;
      case 4: mapped = log::Level::Debug; break;
      case 5: mapped = log::Level::Info; break;
      default: return;
    }
    // Levels the engine log has disabled are dropped before writing.
    if (!log::enabled(mapped)) return;
    log::write(mapped, kBindingLogTarget, message);
  } catch (...) {
    // The library's thread must never see an exception.
  }
}

// Routes library log lines to engine_log_callback with a null context, which the callback ignores.
void install_engine_log_bridge() { transcribe_log_set(&engine_log_callback, nullptr); }

// ---- devices ----

DeviceDescription EngineDevice::describe() const {
  // Copies every field except the library handle, so the description carries no pointer into the
  // library.
  DeviceDescription d;
  d.name = name;
  d.description = description;
  d.kind = kind;
  d.device_type = device_type;
  d.device_id = device_id;
  d.memory_total = memory_total;
  d.index = index;
  return d;
}

std::vector<EngineDevice> list_devices() {
  std::vector<EngineDevice> out;
  // The count is read once to size the reservation and again to bound the loop. A null handle or a
  // failed info read skips that device, so the stored indices are library positions and can have
  // gaps.
  const std::int32_t sized = transcribe_device_count();
  if (sized < 1) return out;
  out.reserve(static_cast<std::size_t>(sized));
  const std::int32_t count = transcribe_device_count();
  for (std::int32_t i = 0; i < count; ++i) {
    const transcribe_device* handle = transcribe_device_get(i);
    if (handle == nullptr) continue;
    auto info = prepared(transcribe_device_info_init);
    if (transcribe_device_get_info(handle, &info) != 0) continue;
    out.push_back(device_from_info(info, handle, static_cast<std::uint64_t>(i)));
  }
  return out;
}

// ---- models ----

detail::ModelCore::~ModelCore() {
  // ModelCore is held through shared pointers by models and streams, so the library model is freed
  // when its last holder goes.
  if (handle != nullptr) transcribe_model_free(handle);
}

std::int32_t backend_code(ComputeBackend backend) {
  // Engine backends map to the library's numeric codes, which do not follow declaration order
  // (Metal is 2, CpuAccel is 4); a value outside the switch gives 0, Auto.
  switch (backend) {
    case ComputeBackend::Auto: return 0;
    case ComputeBackend::Cpu: return 1;
    case ComputeBackend::CpuAccel: return 4;
    case ComputeBackend::Metal: return 2;
    case ComputeBackend::Vulkan: return 3;
    case ComputeBackend::Cuda: return 5;
    case ComputeBackend::Rocm: return 6;
  }
  return 0;
}

std::expected<EngineModel, EngineError> load_engine_model(std::string_view path, const ModelLoadOptions& options) {
  // The version check comes first, so a mismatched library is refused before it touches any file.
  if (auto checked = check_library_version(); !checked) {
    return std::unexpected(EngineError::make(EngineErrorKind::VersionMismatch, checked.error()));
  }
  // Paths are handed over as text; a path that is not UTF-8 is shown with
  // its invalid sequences replaced.
  if (const std::string shown = text::lossy_utf8(path); shown != path) {
    return std::unexpected(
        EngineError::make(EngineErrorKind::InvalidArgument, fmt::format("non-UTF-8 path: {}", shown)));
  }
  // After the UTF-8 check, only an embedded NUL can still refuse the path.
  auto c_path = to_library(path);
  if (!c_path) return std::unexpected(c_path.error());

  auto params = prepared(transcribe_model_load_params_init);
  params.backend = backend_code(options.backend);
  // Without a chosen device the handle passed is null.
  params.device = options.device ? options.device->handle : nullptr;
  params.flags = 0;

  const std::string operation = fmt::format("load {}", path);
  transcribe_model* handle = nullptr;
  const std::int32_t status = transcribe_model_load_file(c_path->c_str(), &params, &handle);
  // A backend error while the library sees no devices at all means the backend modules were never
  // loaded, so the message explains how to load them instead of giving only the status.
  if (status == TRANSCRIBE_ERR_BACKEND && transcribe_device_count() < 1) {
    return std::unexpected(EngineError::make(
        EngineErrorKind::Backend,
        fmt::format("{}: {} (status {}). This build loads its compute backends dynamically: load the "
                    "backend modules before loading a model. The default backend initialisation finds "
                    "them when they lie next to the library; initialise with a directory to use a "
                    "custom provider directory.",
                    operation, status_message(status), status)));
  }
  if (status != 0) return std::unexpected(status_to_error(status, operation));
  // The handle goes into a shared core, so sessions and streams made from this model keep it
  // alive.
  return EngineModel(std::make_shared<detail::ModelCore>(handle));
}

bool EngineModel::stream_active() const {
  // Read under the core lock, because begin_stream, feed, finalize and reset change the flag under
  // the same lock.
  std::lock_guard lock(core_->lock);
  return core_->stream_active;
}

std::expected<EngineDevice, EngineError> EngineModel::device() const {
  // A model without a resolved device is an error, not an empty device. The device comes back
  // without an index because it was not found by enumeration.
  const transcribe_device* handle = transcribe_model_device(core_->handle);
  if (handle == nullptr) {
    return std::unexpected(EngineError::make(EngineErrorKind::Backend, "model has no resolved device"));
  }
  auto info = prepared(transcribe_device_info_init);
  if (const std::int32_t status = transcribe_device_get_info(handle, &info); status != 0) {
    return std::unexpected(status_to_error(status, "device_get_info"));
  }
  return device_from_info(info, handle, std::nullopt);
}

std::string EngineModel::backend_name() const { return library_text(transcribe_model_backend(core_->handle)); }
std::string EngineModel::arch() const { return library_text(transcribe_model_arch_string(core_->handle)); }
std::string EngineModel::variant() const { return library_text(transcribe_model_variant_string(core_->handle)); }
bool EngineModel::supports(std::int32_t feature) const {
  // Any non-zero answer from the library means the feature is supported.
  return transcribe_model_supports(core_->handle, feature) != 0;
}

std::expected<Capabilities, EngineError> model_capabilities(const EngineModel& model) {
  // Language counts below one give empty lists, and a timestamp code outside 0 to 4 reads as None.
  auto caps = prepared(transcribe_capabilities_init);
  if (const std::int32_t status = transcribe_model_get_capabilities(model.handle(), &caps); status != 0) {
    return std::unexpected(status_to_error(status, "capabilities"));
  }
  Capabilities c;
  c.native_sample_rate = caps.native_sample_rate;
  c.languages = text_array(caps.languages, caps.n_languages);
  c.translate_target_languages = text_array(caps.translate_targets, caps.n_translate_targets);
  c.max_timestamp_kind = timestamp_kind_from(caps.max_timestamp_kind);
  c.supports_language_detect = caps.supports_language_detect != 0;
  c.supports_translate = caps.supports_translate != 0;
  c.supports_streaming = caps.supports_streaming != 0;
  c.supports_spec_decode = caps.supports_spec_decode != 0;
  c.max_audio_ms = caps.max_audio_ms;
  return c;
}

// ---- run parameters ----

struct EngineRunParams::Owned {
  transcribe_run_params run{};
  std::unique_ptr<transcribe_whisper_run_ext> whisper;  // fixed address for the run record
  // A deque does not move its elements when it grows at the end, so pointers that keep has
  // returned stay valid while later texts are added; in a vector of strings, short texts stored
  // inside the string objects would move on reallocation.
  std::deque<std::string> texts;                       // stable addresses
  // Pointers into texts, laid out as the contiguous array the run record's vocabulary points to.
  std::vector<const char*> vocabulary;

  // Takes ownership of a converted text and returns its C string, which lives as long as this
  // block.
  const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
};

// Owned sits behind a pointer, so moving EngineRunParams moves only that pointer and the addresses
// inside the record stay valid.
EngineRunParams::EngineRunParams() : owned_(std::make_unique<Owned>()) {}
EngineRunParams::~EngineRunParams() = default;
EngineRunParams::EngineRunParams(EngineRunParams&&) noexcept = default;
EngineRunParams& EngineRunParams::operator=(EngineRunParams&&) noexcept = default;
// Valid only while this object lives, because the record points into its own texts, vocabulary and
// whisper extension.
const transcribe_run_params* EngineRunParams::record() const { return &owned_->run; }

std::expected<EngineRunParams, EngineError> build_run_params(const RunOptions& options) {
  EngineRunParams params;
  auto& o = *params.owned_;
  // Library defaults first; only the options this binding knows are written over them.
  o.run = prepared(transcribe_run_params_init);
  // The engine enums are passed by their numbers, so their values must match the library's codes.
  o.run.task = static_cast<std::uint32_t>(options.task);
  o.run.timestamps = static_cast<std::uint32_t>(options.timestamps);
  o.run.pnc = static_cast<std::uint32_t>(options.pnc);
  o.run.itn = static_cast<std::uint32_t>(options.itn);
  o.run.diarize = static_cast<std::uint32_t>(options.diarize);

  // An absent text becomes null. A present text is checked for NUL and stored in texts, so its
  // pointer outlives this function.
  auto convert = [&](const std::optional<std::string>& text) -> std::expected<const char*, EngineError> {
    if (!text) return nullptr;
    auto c = to_library(*text);
    if (!c) return std::unexpected(c.error());
    return o.keep(std::move(*c));
  };

  // Any failed conversion returns early, and the partly built params are discarded along with
  // their texts.
  auto language = convert(options.language);
  if (!language) return std::unexpected(language.error());
  auto target = convert(options.target_language);
  if (!target) return std::unexpected(target.error());
  o.run.language = *language;
  o.run.target_language = *target;
  o.run.keep_special_tags = options.keep_special_tags ? 1 : 0;

  if (options.family) {
    // Only WhisperRunOptions is accepted as the run family: std::get throws bad_variant_access for
    // any other alternative.
    const auto& w = std::get<WhisperRunOptions>(*options.family);
    // The extension lives on the heap, so the address stored in family_ext survives moves of the
    // params.
    o.whisper = std::make_unique<transcribe_whisper_run_ext>(prepared(transcribe_whisper_run_ext_init));
    auto prompt = convert(w.initial_prompt);
    if (!prompt) return std::unexpected(prompt.error());
    auto& e = *o.whisper;
    // Each field is written only when set, so unset ones keep the values from the extension's
    // initialiser.
    if (w.initial_prompt) e.initial_prompt = *prompt;
    if (w.condition_on_prev_tokens) e.condition_on_prev_tokens = *w.condition_on_prev_tokens ? 1 : 0;
    if (w.max_prev_context_tokens) e.max_prev_context_tokens = *w.max_prev_context_tokens;
    if (w.temperature) e.temperature = *w.temperature;
    if (w.temperature_inc) e.temperature_inc = *w.temperature_inc;
    if (w.compression_ratio_thold) e.compression_ratio_thold = *w.compression_ratio_thold;
    if (w.logprob_thold) e.logprob_thold = *w.logprob_thold;
    if (w.no_speech_thold) e.no_speech_thold = *w.no_speech_thold;
    if (w.seed) e.seed = *w.seed;
    if (w.max_initial_timestamp) e.max_initial_timestamp = *w.max_initial_timestamp;
    o.run.family_ext = o.whisper.get();
  } else {
    o.run.family_ext = nullptr;
  }
  o.run.spec_k_drafts = options.spec_k_drafts;

  o.vocabulary.reserve(options.vocabulary.size());
  // Every vocabulary entry is NUL-checked and kept, so the first bad entry fails the whole build.
  for (const auto& entry : options.vocabulary) {
    auto c = to_library(entry);
    if (!c) return std::unexpected(c.error());
    o.vocabulary.push_back(o.keep(std::move(*c)));
  }
  auto prompt = convert(options.prompt);
  if (!prompt) return std::unexpected(prompt.error());
  auto prefix = convert(options.prefix);
  if (!prefix) return std::unexpected(prefix.error());
  // The count check runs after the entries are converted, so a NUL error is reported before an
  // oversize one. Passing it ensures the uint32 cast below cannot wrap.
  if (auto e = length_error(options.vocabulary.size())) return std::unexpected(*e);

  // An empty vocabulary is passed as null with a count of 0, rather than as a pointer into an
  // empty vector.
  o.run.vocabulary = o.vocabulary.empty() ? nullptr : o.vocabulary.data();
  o.run.n_vocabulary = static_cast<std::uint32_t>(o.vocabulary.size());
  o.run.prompt = *prompt;
  o.run.prefix = *prefix;
  return params;
}

// ---- sessions ----

std::expected<EngineSession, EngineError> EngineSession::open(const EngineModel& model) {
  auto params = prepared(transcribe_session_params_init);
  // Both limits are written as zero explicitly, over whatever the initialiser set.
  params.max_memory_bytes = 0;
  params.n_threads = 0;
  transcribe_session* session = nullptr;
  if (const std::int32_t status = transcribe_session_init(model.handle(), &params, &session); status != 0) {
    return std::unexpected(status_to_error(status, "session init"));
  }
  return EngineSession(model, session);
}

EngineSession::EngineSession(EngineSession&& other) noexcept
    : model_(std::move(other.model_)), session_(std::exchange(other.session_, nullptr)) {}

EngineSession& EngineSession::operator=(EngineSession&& other) noexcept {
  if (this != &other) {
    // The current session is freed while model_ still holds its old model, so a model is never
    // released before its own session.
    if (session_ != nullptr) transcribe_session_free(session_);
    session_ = std::exchange(other.session_, nullptr);
    model_ = std::move(other.model_);
  }
  return *this;
}

EngineSession::~EngineSession() {
  if (session_ != nullptr) transcribe_session_free(session_);
  // model_ goes after the session: the model outlives its sessions.
}

std::expected<Transcript, EngineError> EngineSession::run(std::span<const float> samples,
                                                          const RunOptions& options) {
  // The params are built and the sample count is checked before the lock is taken, so invalid
  // input never waits on the model.
  auto params = build_run_params(options);
  if (!params) return std::unexpected(params.error());
  if (auto e = length_error(samples.size())) return std::unexpected(*e);
  std::int32_t status = 0;
  {
    // The run record and its texts live only for the call.
    const EngineRunParams owned = std::move(*params);
    // One lock covers both the stream check and the run, so no stream can begin on this model
    // while a batch run is in progress.
    std::lock_guard lock(model_.core()->lock);
    if (model_.core()->stream_active) {
      return std::unexpected(EngineError::make(
          EngineErrorKind::Busy, "a stream is active on this model; finish or drop it before run()"));
    }
    // The int32 cast is exact because length_error has already refused larger counts.
    status = transcribe_run(session_, samples.data(), static_cast<std::int32_t>(samples.size()), owned.record());
  }
  // The results are read from the session after the lock is released.
  if (status == 0) return collect_transcript(session_);
  // These three statuses still leave usable output in the session, so the partial transcript is
  // carried inside the error.
  if (status == TRANSCRIBE_ERR_ABORTED || status == TRANSCRIBE_ERR_OUTPUT_TRUNCATED ||
      status == TRANSCRIBE_ERR_OUTPUT_REPETITION) {
    Transcript partial = collect_transcript(session_);
    EngineError error = status_to_error(status, "run");
    error.partial = std::move(partial);
    return std::unexpected(std::move(error));
  }
  return std::unexpected(status_to_error(status, "run"));
}

std::expected<EngineStream, EngineError> EngineSession::begin_stream(const RunOptions& run,
                                                                     const StreamOptions& stream) {
  auto params = build_run_params(run);
  if (!params) return std::unexpected(params.error());

  auto record = prepared(transcribe_stream_params_init);
  record.commit_policy = static_cast<std::uint32_t>(stream.commit_policy);
  record.stable_prefix_agreement_n = static_cast<std::int32_t>(stream.stable_prefix_agreement_n);

  // The family extension, prepared by its own initialiser; only present fields are written.
  transcribe_parakeet_stream_ext parakeet;
  transcribe_parakeet_buffered_stream_ext buffered;
  transcribe_moonshine_streaming_stream_ext moonshine;
  transcribe_voxtral_realtime_stream_ext voxtral;
  // The extension records are declared outside the lambda, so the one family_ext points to is
  // still alive when transcribe_stream_begin reads it.
  record.family_ext = nullptr;
  if (stream.family) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, ParakeetStreamOptions>) {
            parakeet = prepared(transcribe_parakeet_stream_ext_init);
            if (f.att_context_right) parakeet.att_context_right = *f.att_context_right;
            record.family_ext = &parakeet;
          } else if constexpr (std::is_same_v<F, ParakeetBufferedStreamOptions>) {
            buffered = prepared(transcribe_parakeet_buffered_stream_ext_init);
            if (f.left_ms) buffered.left_ms = *f.left_ms;
            if (f.chunk_ms) buffered.chunk_ms = *f.chunk_ms;
            if (f.right_ms) buffered.right_ms = *f.right_ms;
            record.family_ext = &buffered;
          } else if constexpr (std::is_same_v<F, MoonshineStreamingOptions>) {
            moonshine = prepared(transcribe_moonshine_streaming_stream_ext_init);
            if (f.min_decode_interval_ms) moonshine.min_decode_interval_ms = *f.min_decode_interval_ms;
            record.family_ext = &moonshine;
          } else {
            // Any alternative not matched above is handled as the voxtral realtime options.
            voxtral = prepared(transcribe_voxtral_realtime_stream_ext_init);
            if (f.num_delay_tokens) voxtral.num_delay_tokens = *f.num_delay_tokens;
            if (f.min_decode_interval_ms) voxtral.min_decode_interval_ms = *f.min_decode_interval_ms;
            record.family_ext = &voxtral;
          }
        },
        *stream.family);
  }

  std::int32_t status = 0;
  {
    std::lock_guard lock(model_.core()->lock);
    // One stream per model: the flag is tested and set under one lock, so two sessions of the same
    // model cannot both begin a stream.
    if (model_.core()->stream_active) {
      return std::unexpected(EngineError::make(EngineErrorKind::Busy, "a stream is already active on this model"));
    }
    status = transcribe_stream_begin(session_, params->record(), &record);
    // The flag is set only when the library accepted the stream.
    if (status == 0) model_.core()->stream_active = true;
  }
  if (status != 0) return std::unexpected(status_to_error(status, "stream begin"));
  // The stream shares the core, which keeps the model alive, but only borrows the session pointer,
  // so the session must outlive the stream.
  return EngineStream(model_.core(), session_);
}

// ---- streams ----

EngineStream::EngineStream(EngineStream&& other) noexcept
    : core_(std::move(other.core_)),
      session_(std::exchange(other.session_, nullptr)),
      holds_flag_(std::exchange(other.holds_flag_, false)) {}

EngineStream::~EngineStream() {
  // A moved-from stream has a null session and does nothing. Otherwise the library stream is reset
  // and the flag given up.
  if (session_ != nullptr) reset();
}

std::expected<StreamUpdate, EngineError> EngineStream::feed(std::span<const float> samples) {
  // Checked before the lock, so an oversize feed changes neither the stream nor the flag.
  if (auto e = length_error(samples.size())) return std::unexpected(*e);
  auto update = prepared(transcribe_stream_update_init);
  std::int32_t status = 0;
  std::int32_t state = 0;
  {
    std::lock_guard lock(core_->lock);
    status = transcribe_stream_feed(session_, samples.data(), static_cast<std::int32_t>(samples.size()), &update);
    // The state is read in the same locked step as the feed, so the flag is released as soon as
    // the library reports that the stream has ended on its own.
    state = transcribe_stream_get_state(session_);
    // holds_flag_ stops this stream from clearing the flag twice; once it is dropped, a later
    // finalize or reset leaves stream_active alone.
    if (state == TRANSCRIBE_STREAM_ENDED && holds_flag_) core_->stream_active = false;
  }
  if (state == TRANSCRIBE_STREAM_ENDED) holds_flag_ = false;
  // A failed feed still releases the flag if the stream has ended.
  if (status != 0) return std::unexpected(status_to_error(status, "stream feed"));
  return update_from(update);
}

std::expected<StreamUpdate, EngineError> EngineStream::finalize() {
  auto update = prepared(transcribe_stream_update_init);
  std::int32_t status = 0;
  {
    std::lock_guard lock(core_->lock);
    status = transcribe_stream_finalize(session_, &update);
    // The flag is released whether or not finalize succeeds, so a failed finalize still lets a
    // batch run or a new stream go ahead on the model.
    if (holds_flag_) core_->stream_active = false;
  }
  holds_flag_ = false;
  if (status != 0) return std::unexpected(status_to_error(status, "stream finalize"));
  return update_from(update);
}

void EngineStream::reset() {
  std::lock_guard lock(core_->lock);
  // Reset always reaches the library, but the flag is cleared only if this stream still holds it.
  transcribe_stream_reset(session_);
  if (holds_flag_) core_->stream_active = false;
  holds_flag_ = false;
}

StreamText read_stream_text(transcribe_session* session) {
  auto record = prepared(transcribe_stream_text_init);
  (void)transcribe_stream_get_text(session, &record);
  StreamText t;
  t.full = library_text(record.full);
  t.committed = library_text(record.committed);
  t.tentative = library_text(record.tentative);
  return t;
}

Transcript collect_transcript(transcribe_session* session) {
  // Counts are read and clamped before any item. Each item's get status is ignored, so every index
  // in range adds exactly one entry, built from a freshly prepared record.
  const std::int32_t n_segments = clamp_count(transcribe_n_segments(session));
  const std::int32_t n_words = clamp_count(transcribe_n_words(session));
  const std::int32_t n_tokens = clamp_count(transcribe_n_tokens(session));
  const std::int32_t n_speakers = clamp_count(transcribe_n_speaker_segments(session));
  Transcript t;
  t.text = library_text(transcribe_full_text(session));
  t.raw_text = library_text(transcribe_raw_text(session));
  // An empty or null language reads as absent rather than as an empty string.
  t.language = optional_text(transcribe_detected_language(session));
  t.timestamp_kind = timestamp_kind_from(transcribe_returned_timestamp_kind(session));

  t.segments.reserve(static_cast<std::size_t>(n_segments));
  for (std::int32_t k = 0; k < n_segments; ++k) {
    auto r = prepared(transcribe_segment_init);
    (void)transcribe_get_segment(session, k, &r);
    t.segments.push_back(Segment{r.t0_ms, r.t1_ms, r.first_word, r.n_words, r.first_token, r.n_tokens,
                                 library_text(r.text), r.speaker_id});
  }
  t.speaker_segments.reserve(static_cast<std::size_t>(n_speakers));
  for (std::int32_t k = 0; k < n_speakers; ++k) {
    auto r = prepared(transcribe_speaker_segment_init);
    (void)transcribe_get_speaker_segment(session, k, &r);
    t.speaker_segments.push_back(SpeakerSegment{r.t0_ms, r.t1_ms, r.speaker_id, r.p});
  }
  t.words.reserve(static_cast<std::size_t>(n_words));
  for (std::int32_t k = 0; k < n_words; ++k) {
    auto r = prepared(transcribe_word_init);
    (void)transcribe_get_word(session, k, &r);
    t.words.push_back(Word{r.t0_ms, r.t1_ms, r.seg_index, r.first_token, r.n_tokens, library_text(r.text)});
  }
  t.tokens.reserve(static_cast<std::size_t>(n_tokens));
  for (std::int32_t k = 0; k < n_tokens; ++k) {
    auto r = prepared(transcribe_token_init);
    (void)transcribe_get_token(session, k, &r);
    t.tokens.push_back(Token{r.id, r.p, r.t0_ms, r.t1_ms, r.seg_index, r.word_index, library_text(r.text)});
  }
  auto timings = prepared(transcribe_timings_init);
  (void)transcribe_get_timings(session, &timings);
  // Only the load, mel, encode and decode times are copied into Timings.
  t.timings = Timings{timings.load_ms, timings.mel_ms, timings.encode_ms, timings.decode_ms};
  return t;
}

}  // namespace korva::engine
