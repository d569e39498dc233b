// The binding over the speech library (libtranscribe): every call into the
// library passes through here. Library statuses become EngineError values,
// library records are prepared by their initialisers, and results come back as
// the protocol's result records.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/binding/engine_error.h"
#include "engine/protocol/records.h"
#include "engine/protocol/request.h"

struct transcribe_device;
struct transcribe_model;
struct transcribe_session;
struct transcribe_run_params;
struct transcribe_backend_init_params;

namespace korva::engine {

// The log target of every message the library itself writes.
inline constexpr std::string_view kBindingLogTarget = "transcribe_binding";

// The library version these bindings were made for.
inline constexpr std::string_view kBindingLibraryVersion = "0.4.2";

// ---- library-wide ----

std::expected<void, EngineError> init_backends_default();
std::expected<void, EngineError> init_backends_with(const transcribe_backend_init_params& params);
// init_backends_with the CPU-only record (no module directory).
std::expected<void, EngineError> init_backends_cpu_only();

// The longest leading run of ASCII digits and full stops, trailing full stops removed.
std::string_view version_base(std::string_view version);
// The mismatch text for a library version text, or nullopt when its base
// version equals the bindings' own.
std::optional<std::string> version_mismatch(std::string_view library_version);
// Checks the loaded library once per process; later calls give the stored outcome.
std::expected<void, std::string> check_library_version();

// The function handed to transcribe_log_set.
extern "C" void engine_log_callback(std::int32_t level, const char* text, void* context);
// Installs engine_log_callback as the library's log output.
void install_engine_log_bridge();

// A library text: read up to its NUL, invalid UTF-8 replaced by U+FFFD, null as "".
std::string library_text(const char* text);

// ---- devices ----

struct EngineDevice {
  std::optional<std::uint64_t> index;  // registry position; absent for a loaded model's device
  std::string name;
  std::string description;
  std::string kind;
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0;
  DeviceType device_type = DeviceType::Unknown;
  const transcribe_device* handle = nullptr;

  DeviceDescription describe() const;
};

// Every device the library can describe, in registry order (indices may have gaps).
std::vector<EngineDevice> list_devices();

// ---- models ----

struct ModelLoadOptions {
  std::optional<EngineDevice> device;  // absent: the library chooses
  ComputeBackend backend = ComputeBackend::Auto;
};

// The library's number of a backend.
std::int32_t backend_code(ComputeBackend backend);

namespace detail {
// What every holder of a model shares: the handle (freed with the last
// holder), the lock held around calls that use the model's running state, and
// whether a stream is open on it.
struct ModelCore {
  explicit ModelCore(transcribe_model* h) : handle(h) {}
  ~ModelCore();
  ModelCore(const ModelCore&) = delete;
  ModelCore& operator=(const ModelCore&) = delete;

  transcribe_model* handle;
  std::mutex lock;
  bool stream_active = false;  // guarded by `lock`
};
}  // namespace detail

class EngineModel {
 public:
  EngineModel() = default;
  explicit EngineModel(std::shared_ptr<detail::ModelCore> core) : core_(std::move(core)) {}

  explicit operator bool() const { return core_ != nullptr; }
  transcribe_model* handle() const { return core_->handle; }
  const std::shared_ptr<detail::ModelCore>& core() const { return core_; }
  // Whether a stream is open on this model (taken under the model lock).
  bool stream_active() const;

  std::expected<EngineDevice, EngineError> device() const;
  std::string backend_name() const;
  std::string arch() const;
  std::string variant() const;
  bool supports(std::int32_t feature) const;

 private:
  std::shared_ptr<detail::ModelCore> core_;
};

std::expected<EngineModel, EngineError> load_engine_model(std::string_view path,
                                                          const ModelLoadOptions& options);
std::expected<Capabilities, EngineError> model_capabilities(const EngineModel& model);

// ---- sessions, runs and streams ----

// The library's run record with every text, array and extension it points to.
class EngineRunParams {
 public:
  EngineRunParams();
  ~EngineRunParams();
  EngineRunParams(EngineRunParams&&) noexcept;
  EngineRunParams& operator=(EngineRunParams&&) noexcept;
  const transcribe_run_params* record() const;

 private:
  friend std::expected<EngineRunParams, EngineError> build_run_params(const RunOptions& options);
  struct Owned;
  std::unique_ptr<Owned> owned_;
};

std::expected<EngineRunParams, EngineError> build_run_params(const RunOptions& options);

class EngineStream;

class EngineSession {
 public:
  static std::expected<EngineSession, EngineError> open(const EngineModel& model);

  EngineSession(EngineSession&& other) noexcept;
  EngineSession& operator=(EngineSession&& other) noexcept;
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  // transcribe_session_free, then the model reference goes.
  ~EngineSession();

  transcribe_session* handle() const { return session_; }
  const EngineModel& model() const { return model_; }

  std::expected<Transcript, EngineError> run(std::span<const float> samples, const RunOptions& options);
  std::expected<EngineStream, EngineError> begin_stream(const RunOptions& run, const StreamOptions& stream);

 private:
  EngineSession(EngineModel model, transcribe_session* session) : model_(std::move(model)), session_(session) {}
  EngineModel model_;
  transcribe_session* session_ = nullptr;
};

// An open stream on a session; the session must outlive it. Dropping it resets
// the library's stream once more.
class EngineStream {
 public:
  EngineStream(EngineStream&& other) noexcept;
  EngineStream& operator=(EngineStream&& other) = delete;
  EngineStream(const EngineStream&) = delete;
  ~EngineStream();

  std::expected<StreamUpdate, EngineError> feed(std::span<const float> samples);
  std::expected<StreamUpdate, EngineError> finalize();
  void reset();
  // True from a successful begin until the stream ends.
  bool holds_flag() const { return holds_flag_; }

 private:
  friend class EngineSession;
  EngineStream(std::shared_ptr<detail::ModelCore> core, transcribe_session* session)
      : core_(std::move(core)), session_(session), holds_flag_(true) {}
  std::shared_ptr<detail::ModelCore> core_;
  transcribe_session* session_ = nullptr;
  bool holds_flag_ = false;
};

StreamText read_stream_text(transcribe_session* session);
Transcript collect_transcript(transcribe_session* session);

// "length {} exceeds i32::MAX" when `count` does not fit an int32.
std::optional<EngineError> length_error(std::uint64_t count);

}  // namespace korva::engine
