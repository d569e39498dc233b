/*
 * Carries out the headless modes over a HeadlessServices interface. headless_command runs the
 * device listing, the model listing and the WAV transcription in that order, and run_headless
 * wraps it with exception guards, a final unload and stream flushes. The transcription checks and
 * reads the WAV and times the model load on the given Clock. It then transcribes once per
 * requested repeat, reloading when the model was dropped, and keeps every run's milliseconds. The
 * output-form functions turn devices, models and the RunRecord into text or JSON, and each error
 * passes through fail, which adds "error: " and returns the exit code.
 */
#include "app/headless.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/wav_reader.h"

namespace korva::app {

using audio::read_wav_format;
using audio::read_wav_i16_samples_as_floats;
using audio::sample_format_name;
using audio::WavSampleFormat;

namespace {

// The only rate accepted, and the divisor for the audio length: 48000 samples give 3.0 seconds.
constexpr std::uint64_t kSampleRate = 16000;

// The error texts of the modes, without the "error: " every one of them gets.
namespace text {
constexpr std::string_view kDevicesUnlisted = "compute devices could not be listed (see the log for why)";
constexpr std::string_view kSerializeFailed = "failed to serialize models: {}";
constexpr std::string_view kCannotOpen = "cannot open {}: {}";
constexpr std::string_view kWrongFormat = "expected 16 kHz mono 16-bit PCM WAV, got {} Hz / {} ch / {}-bit {}";
constexpr std::string_view kFailedToRead = "failed to read {}: {}";
constexpr std::string_view kNoModel = "no model selected (pass --model or pick one in the app)";
constexpr std::string_view kLoadFailed = "load_model('{}') failed: {}";
constexpr std::string_view kReloadFailed = "reload before run {} failed: {}";
constexpr std::string_view kTranscribeFailed = "transcribe failed: {}";
constexpr std::string_view kPanicked = "headless transcription panicked: {}";
}  // namespace text

// Writes the bytes exactly as given, with no line feed added.
void put(std::FILE* stream, std::string_view s) { std::fwrite(s.data(), 1, s.size(), stream); }

int fail(std::FILE* err, int code, std::string_view message) {
  put(err, fmt::format("error: {}\n", message));
  return code;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as 1. The model listing pads ids to a column with it.
std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::uint64_t whole_ms(SteadyTime from, SteadyTime to) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  // A negative span clamps to 0 instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

int list_devices(HeadlessServices& services, std::FILE* out, std::FILE* err) {
  auto devices = services.list_compute_devices();
  // Listing failure is an engine failure, so the code is 1, not 2.
  if (!devices) return fail(err, 1, text::kDevicesUnlisted);
  put(out, device_listing(*devices));
  return 0;
}

int list_models(HeadlessServices& services, bool json, std::FILE* out, std::FILE* err) {
  auto models = services.available_models();
  if (!models) return fail(err, 1, models.error());
  if (!json) {
    put(out, model_listing_text(*models));
    return 0;
  }
  auto listing = model_listing_json(*models);
  if (!listing) return fail(err, 1, fmt::format(fmt::runtime(text::kSerializeFailed), listing.error()));
  put(out, *listing);
  return 0;
}

int transcribe_file(HeadlessServices& services, const CliArgs& args, Clock& clock, std::FILE* out,
                    std::FILE* err) {
  // Precondition: transcribe_file is set, which headless_command checks before calling.
  const std::string& path = *args.transcribe_file;

  auto wav_format = read_wav_format(path);
  // A file whose header cannot be read counts as bad input (2).
  if (!wav_format) return fail(err, 2, fmt::format(fmt::runtime(text::kCannotOpen), path, wav_format.error()));
  // All four must match. A 44100 Hz stereo file, for example, fails with code 2 and a message
  // showing the values it has.
  if (wav_format->sample_rate != kSampleRate || wav_format->channels != 1 || wav_format->bits_per_sample != 16 ||
      wav_format->format != WavSampleFormat::Int) {
    return fail(err, 2,
                fmt::format(fmt::runtime(text::kWrongFormat), wav_format->sample_rate, wav_format->channels,
                            wav_format->bits_per_sample, sample_format_name(wav_format->format)));
  }
  auto read = read_wav_i16_samples_as_floats(path);
  if (!read) return fail(err, 2, fmt::format(fmt::runtime(text::kFailedToRead), path, read.error()));
  std::vector<float> samples = std::move(*read);

  RunRecord record;
  // 32000 samples give 2.0 seconds.
  record.audio_secs = static_cast<double>(samples.size()) / static_cast<double>(kSampleRate);
  // --model wins over the setting. When neither names a model, the run ends with code 2.
  record.model = args.model ? *args.model : services.selected_model();
  if (record.model.empty()) return fail(err, 2, text::kNoModel);
  record.requested_device =
      args.device_index ? fmt::format("index {}", *args.device_index) : std::string("settings");

  // load_ms covers only this first load, not any reload inside the loop.
  const SteadyTime load_start = clock.now();
  if (auto loaded = services.load_model(record.model, args.device_index); !loaded) {
    return fail(err, 1, fmt::format(fmt::runtime(text::kLoadFailed), record.model, loaded.error()));
  }
  record.load_ms = whole_ms(load_start, clock.now());
  record.bound_backend = services.loaded_backend();

  // An absent repeat and a repeat of 0 both give one run.
  const std::uint64_t runs = std::max<std::uint64_t>(args.repeat.value_or(1), 1);
  for (std::uint64_t run = 1; run <= runs; ++run) {
    if (!services.model_loaded()) {
      // An immediate-unload setting drops the model after every transcription.
      if (auto again = services.load_model(record.model, args.device_index); !again) {
        return fail(err, 1, fmt::format(fmt::runtime(text::kReloadFailed), run, again.error()));
      }
    }
    // Every run but the last gets a copy; the last takes the samples, which
    // travel on to the worker without another copy.
    std::vector<float> audio = run == runs ? std::move(samples) : samples;
    const SteadyTime started = clock.now();
    // The start instant is passed on, so the service measures from the same moment as
    // transcribe_ms.
    auto result = services.transcribe(std::move(audio), started);
    if (!result) return fail(err, 1, fmt::format(fmt::runtime(text::kTranscribeFailed), result.error()));
    record.transcribe_ms.push_back(whole_ms(started, clock.now()));
    // Only the last run's text is kept.
    record.text = std::move(*result);
  }
  // transcribe_ms is never empty here: runs is at least 1, and every run either appends a time or
  // returns.
  record.best_ms = *std::min_element(record.transcribe_ms.begin(), record.transcribe_ms.end());
  // Seconds of audio per second of the best run: 10 s of audio at best_ms 500 gives 20.0. A
  // best_ms of 0 gives 0.0 instead of dividing by zero.
  record.rtf = record.best_ms == 0 ? 0.0 : record.audio_secs / (static_cast<double>(record.best_ms) / 1000.0);

  put(out, args.json ? run_record_json(record) : run_record_text(record));
  return 0;
}

}  // namespace

std::string device_line(const engine::DeviceInfo& device) {
  // Devices without an index show "-".
  std::string index = device.index ? fmt::format("{}", *device.index) : std::string("-");
  const std::string& name = device.description.empty() ? device.name : device.description;
  // Bytes become whole MiB, truncated: 1610612736 shows as 1536MB.
  return fmt::format("index={} kind={} name={} vram={}MB", index, device.kind, name,
                     device.memory_total / 1048576);
}

std::string device_listing(const std::vector<engine::DeviceInfo>& devices) {
  if (devices.empty()) return fmt::format("No {} compute devices registered.\n", kSpeechEngineName);
  std::string listing = fmt::format("{} compute devices:\n", kSpeechEngineName);
  for (const auto& device : devices) listing += fmt::format("  {}\n", device_line(device));
  return listing;
}

std::string model_listing_text(const std::vector<catalog::ModelInfo>& models) {
  if (models.empty()) return "No models available.\n";
  std::size_t width = 0;
  // The widest id in characters sets the column, so the names line up.
  for (const auto& m : models) width = std::max(width, char_count(m.id));
  std::string listing = "Available models (\u2713 = installed):\n";
  for (const auto& m : models) {
    // Ids "a" and "abc" give width 3, so "a" gets two padding spaces.
    listing += fmt::format("  {}  {}{}  {}{}\n", m.is_downloaded ? "\u2713" : " ", m.id,
                           std::string(width - char_count(m.id), ' '), m.name,
                           m.is_recommended ? "  [recommended]" : "");
  }
  return listing;
}

std::expected<std::string, std::string> model_listing_json(const std::vector<catalog::ModelInfo>& models) {
  // The dump uses the strict UTF-8 handler, so an id or name with broken UTF-8 throws here and
  // turns into the error text.
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : models) list.push_back(catalog::model_info_json(m));
    return list.dump(2) + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string run_record_text(const RunRecord& r) {
  // A backend the engine did not report shows as "?". Seconds and the RTF are shown with two
  // decimals.
  return fmt::format("model={} device={} backend={} audio={:.2f}s load={}ms best={}ms rtf={:.2f}x\ntext: {}\n",
                     r.model, r.requested_device, r.bound_backend.value_or("?"), r.audio_secs, r.load_ms, r.best_ms,
                     r.rtf, r.text);
}

std::string run_record_json(const RunRecord& r) {
  nlohmann::json o = nlohmann::json::object();  // keys sorted alphabetically
  o["audio_secs"] = finite_or_null(r.audio_secs);
  o["best_ms"] = r.best_ms;
  o["bound_backend"] = r.bound_backend ? nlohmann::json(*r.bound_backend) : nlohmann::json(nullptr);
  o["load_ms"] = r.load_ms;
  o["model"] = r.model;
  o["requested_device"] = r.requested_device;
  o["rtf"] = finite_or_null(r.rtf);
  o["text"] = r.text;
  o["transcribe_ms"] = r.transcribe_ms;
  // Texts from the engine may hold broken UTF-8; they are shown, not refused.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int headless_command(HeadlessServices& services, const CliArgs& args, Clock& clock, std::FILE* out,
                     std::FILE* err) {
  const bool file = args.transcribe_file.has_value();
  if (args.list_devices) {
    // A failure ends the command with its code. A success goes on only when a file follows, so
    // --list-devices --list-models without a file prints only the devices.
    if (int code = list_devices(services, out, err); code != 0 || !file) return code;
  }
  if (args.list_models) {
    if (int code = list_models(services, args.json, out, err); code != 0 || !file) return code;
  }
  if (file) return transcribe_file(services, args, clock, out, err);
  // No mode requested gives 0 with no output.
  return 0;
}

int run_headless(HeadlessServices& services, const CliArgs& args, Clock& clock, std::FILE* out,
                 std::FILE* err) {
  int code = 1;
  try {
    code = headless_command(services, args, clock, out, err);
  } catch (const std::exception& e) {
    // Any exception becomes code 1 with its message on standard error.
    code = fail(err, 1, fmt::format(fmt::runtime(text::kPanicked), e.what()));
  } catch (...) {
    code = fail(err, 1, fmt::format(fmt::runtime(text::kPanicked), "unknown panic"));
  }
  try {
    // Runs after success, failure and exception alike, and is itself guarded so it cannot replace
    // the code.
    if (services.has_transcription_manager()) services.unload_model();
  } catch (...) {
    // The process ends anyway; the worker's pipes close with it.
  }
  // Flushes both streams, so everything written reaches them before the caller ends the process.
  std::fflush(out);
  std::fflush(err);
  return code;
}

}  // namespace korva::app
