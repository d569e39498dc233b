// The headless command-line modes: the compute-device list (--list-devices),
// the model list (--list-models) and the transcription of one WAV file
// (--transcribe-file). Results go to standard output, errors to standard
// error; the exit code tells success (0), an engine or system failure (1) and
// bad input (2) apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "base/clock.h"
#include "catalog/model_info.h"
#include "engine/protocol/records.h"

namespace korva::app {

// The speech engine's name in the device-list heading.
inline constexpr std::string_view kSpeechEngineName = "transcribe";

// What the headless modes use of the model and transcription managers.
class HeadlessServices {
 public:
  virtual ~HeadlessServices() = default;
  // The engine's compute devices in registry order, or none when they cannot
  // be listed (a worker that cannot be started, for example).
  virtual std::optional<std::vector<engine::DeviceInfo>> list_compute_devices() = 0;
  // Every usable model in the model list's order; an error text when the
  // model manager is not available.
  virtual std::expected<std::vector<catalog::ModelInfo>, std::string> available_models() = 0;
  // The `selected_model` setting (empty when none is selected).
  virtual std::string selected_model() = 0;
  // Loads the model, on exactly that compute device when an index is given.
  virtual std::expected<void, std::string> load_model(const std::string& id,
                                                      std::optional<std::uint64_t> device_index) = 0;
  // Whether a model is loaded right now.
  virtual bool model_loaded() = 0;
  // The backend the loaded model was bound to, when the engine says.
  virtual std::optional<std::string> loaded_backend() = 0;
  // One batch transcription of 16 kHz mono samples.
  virtual std::expected<std::string, std::string> transcribe(std::vector<float> samples, SteadyTime started) = 0;
  // Whether a transcription manager exists (the model is unloaded at the end only then).
  virtual bool has_transcription_manager() = 0;
  // Unloads the model and waits until the engine's worker has ended.
  virtual void unload_model() = 0;
};

// ---- output forms -------------------------------------------------------

// "index=0 kind=CPU name=Stand-in CPU vram=15870MB"
std::string device_line(const engine::DeviceInfo& device);
// The whole device listing, every line ending with a line feed.
std::string device_listing(const std::vector<engine::DeviceInfo>& devices);
// The text model listing ("Available models (✓ = installed):" …).
std::string model_listing_text(const std::vector<catalog::ModelInfo>& models);
// The pretty-printed JSON array of the models and a line feed, or the
// serializer's reason.
std::expected<std::string, std::string> model_listing_json(const std::vector<catalog::ModelInfo>& models);

// What one file transcription measured.
struct RunRecord {
  std::string model;
  std::string requested_device;  // "index 1" or "settings"
  std::optional<std::string> bound_backend;
  double audio_secs = 0;
  std::uint64_t load_ms = 0;
  std::vector<std::uint64_t> transcribe_ms;
  std::uint64_t best_ms = 0;
  double rtf = 0;
  std::string text;
};
// The two text lines, each ending with a line feed.
std::string run_record_text(const RunRecord& record);
// The compact JSON object, keys in alphabetical order, and a line feed.
std::string run_record_json(const RunRecord& record);

// ---- the modes -------------------------------------------------------------

// Does the requested work and returns the exit code (0, 1 or 2). `out` and
// `err` are standard output and standard error in the real run.
int headless_command(HeadlessServices& services, const CliArgs& args, Clock& clock, std::FILE* out,
                     std::FILE* err);

// The headless thread's work: the command under a guard against exceptions,
// the final unload, the flush of both streams. Returns the code the process
// ends with.
int run_headless(HeadlessServices& services, const CliArgs& args, Clock& clock, std::FILE* out,
                 std::FILE* err);

}  // namespace korva::app
