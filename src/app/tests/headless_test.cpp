/*
 * Tests the headless command with scripted services and a fake clock, without processes or an
 * engine. Each run writes to temporary FILEs that are read back afterwards. FakeServices records
 * every call in order, answers from queues the test fills, and moves the shared FakeClock by given
 * load and run times, so printed timings come out exact. headless_command is checked for listings,
 * input checks, model choice, repeated runs and exit codes 0, 1 and 2. run_headless, the
 * whole-thread entry, is checked to unload the model after success, failure and an exception.
 */
#include "app/headless.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "read_all.h"
#include "audio/tests/wav_fixture.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Scripted managers: every call is recorded, load and transcription move the
// fake clock forward by the times a test gives.
class FakeServices : public HeadlessServices {
 public:
  // Holds the fixture's own clock, the one also passed to the command, so every advance made here
  // counts as time elapsed in the command's measurements.
  explicit FakeServices(FakeClock& clock) : clock_(clock) {}

  // Defaults are empty device and model lists, no selected model, successful loads and backend
  // CPU.
  std::optional<std::vector<engine::DeviceInfo>> devices = std::vector<engine::DeviceInfo>{};
  std::expected<std::vector<catalog::ModelInfo>, std::string> models = std::vector<catalog::ModelInfo>{};
  std::string selected;
  // Each load takes the next queued result. When the queue is empty, a default-constructed
  // expected<void> holds a value, so the load succeeds.
  std::deque<std::expected<void, std::string>> load_results;  // empty: success
  milliseconds load_time{0};
  std::optional<std::string> backend = "CPU";
  bool unload_after_transcribe = false;
  // Each transcribe advances the clock by the next queued time. When the queue is empty the clock
  // does not move, so the run measures 0 ms.
  std::deque<milliseconds> run_times;  // one per run; empty: 0
  // Each transcribe returns the next queued result, or "hello" when the queue is empty.
  std::deque<std::expected<std::string, std::string>> texts;
  bool throw_on_load = false;

  std::vector<std::string> calls;
  std::vector<std::vector<float>> audio;

  std::optional<std::vector<engine::DeviceInfo>> list_compute_devices() override {
    calls.push_back("devices");
    return devices;
  }
  std::expected<std::vector<catalog::ModelInfo>, std::string> available_models() override {
    calls.push_back("models");
    return models;
  }
  std::string selected_model() override { return selected; }
  std::expected<void, std::string> load_model(const std::string& id, std::optional<std::uint64_t> index) override {
    // Throws before recording the call. The exception test therefore expects the single entry
    // "unload".
    if (throw_on_load) throw std::runtime_error("load exploded");
    // Recorded as "load <id> <index>", with "-" when no device index was given.
    calls.push_back(fmt::format("load {} {}", id, index ? std::to_string(*index) : "-"));
    clock_.advance(load_time);
    std::expected<void, std::string> r;
    if (!load_results.empty()) {
      r = load_results.front();
      load_results.pop_front();
    }
    // The loaded flag follows the last load result, so model_loaded() is false after a failed
    // load.
    loaded_ = r.has_value();
    return r;
  }
  bool model_loaded() override { return loaded_; }
  std::optional<std::string> loaded_backend() override { return backend; }
  std::expected<std::string, std::string> transcribe(std::vector<float> samples, SteadyTime started) override {
    calls.push_back("transcribe");
    // The start time passed in must equal the clock now, before this call's advance. So the
    // command stamps the start after any reload, and reload time never enters a run's measurement.
    EXPECT_EQ(started, clock_.now());
    audio.push_back(std::move(samples));
    if (!run_times.empty()) {
      clock_.advance(run_times.front());
      run_times.pop_front();
    }
    // Drops the model after each run, so the command must load again before the next run.
    if (unload_after_transcribe) loaded_ = false;
    std::expected<std::string, std::string> r = std::string("hello");
    if (!texts.empty()) {
      r = texts.front();
      texts.pop_front();
    }
    return r;
  }
  bool has_transcription_manager() override { return true; }
  void unload_model() override {
    calls.push_back("unload");
    loaded_ = false;
  }

 private:
  FakeClock& clock_;
  bool loaded_ = false;
};

struct Output {
  int code = -1;
  std::string out;
  std::string err;
};

// Flushes, rewinds and reads the temporary file to its end, then closes it. The FILE must not be
// used after this.
std::string drain(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

class HeadlessMode : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korva-headless-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    wav_ = (dir_ / "speech.wav").string();
    // 24000 samples: 1.5 s.
    std::vector<std::int16_t> samples(24000, 1000);
    // -32768 / 32767 is just below -1.0, which TextOutputOfOneRun checks to show that samples are
    // divided by 32767.
    samples[0] = -32768;
    wav_fixture::write_pcm16(wav_, samples);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `whole_thread` selects run_headless; otherwise headless_command runs.
  Output run(const CliArgs& args, bool whole_thread = false) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Output o;
    o.code = whole_thread ? run_headless(services_, args, clock_, out, err)
                          : headless_command(services_, args, clock_, out, err);
    o.out = drain(out);
    o.err = drain(err);
    return o;
  }
  // Defaults to model m1. Passing nullopt means no --model was given.
  CliArgs file_args(std::optional<std::string> model = "m1") const {
    CliArgs a;
    a.transcribe_file = wav_;
    a.model = std::move(model);
    return a;
  }

  static engine::DeviceInfo device(std::optional<std::uint64_t> index, std::string kind, std::string name,
                                   std::string description, std::uint64_t memory) {
    engine::DeviceInfo d;
    d.index = index;
    d.kind = std::move(kind);
    d.name = std::move(name);
    d.description = std::move(description);
    d.memory_total = memory;
    return d;
  }
  static catalog::ModelInfo model(std::string id, std::string name, bool downloaded, bool recommended) {
    catalog::ModelInfo m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.is_downloaded = downloaded;
    m.is_recommended = recommended;
    return m;
  }

  fs::path dir_;
  std::string wav_;
  FakeClock clock_;
  FakeServices services_{clock_};
};

TEST_F(HeadlessMode, DeviceLines) {
  struct Case {
    engine::DeviceInfo device;
    std::string line;
  } cases[] = {
      {device(0, "CPU", "CPU", "Stand-in CPU", 16ull * 1048576 + 1048575), "index=0 kind=CPU name=Stand-in CPU vram=16MB"},
      {device(std::nullopt, "GPU", "Vulkan0", "", 8589934592ull), "index=- kind=GPU name=Vulkan0 vram=8192MB"},
      {device(12, "IGPU", "Vulkan1", "Fake, iGPU", 1048575), "index=12 kind=IGPU name=Fake, iGPU vram=0MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_line(c.device), c.line);
}

TEST_F(HeadlessMode, DeviceListingWithHeadingOrTheEmptyLine) {
  CliArgs a;
  a.list_devices = true;
  a.json = true;  // changes nothing for devices
  services_.devices = {device(0, "CPU", "CPU", "Stand-in CPU", 0), device(1, "GPU", "Vulkan0", "Fake GPU", 2097152)};
  Output o = run(a);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out,
            "transcribe compute devices:\n"
            "  index=0 kind=CPU name=Stand-in CPU vram=0MB\n"
            "  index=1 kind=GPU name=Fake GPU vram=2MB\n");
  EXPECT_EQ(o.err, "");

  services_.devices = std::vector<engine::DeviceInfo>{};
  o = run(a);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "No transcribe compute devices registered.\n");

  // No list at all means the listing failed: code 1, with the message on stderr.
  services_.devices = std::nullopt;
  o = run(a);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: compute devices could not be listed (see the log for why)\n");
}

TEST_F(HeadlessMode, ListingsEndTheRunUnlessAFileFollows) {
  CliArgs a;
  a.list_devices = true;
  a.list_models = true;
  Output o = run(a);
  EXPECT_EQ(o.code, 0);
  // Without a file, the run ends after the device listing and the model list is never asked for.
  EXPECT_EQ(services_.calls, std::vector<std::string>{"devices"});

  services_.calls.clear();
  CliArgs b = file_args();
  b.list_devices = true;
  b.list_models = true;
  o = run(b);
  EXPECT_EQ(o.code, 0) << o.err;
  // With a file, both listings are printed first, then m1 is loaded without a device index and
  // transcribed once.
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"devices", "models", "load m1 -", "transcribe"}));
  EXPECT_EQ(o.out.rfind("No transcribe compute devices registered.\nNo models available.\nmodel=m1 ", 0), 0u) << o.out;
}

TEST_F(HeadlessMode, TextModelListing) {
  CliArgs a;
  a.list_models = true;
  // --model plays no part in a model listing.
  a.model = "ignored";
  services_.models = std::vector{model("small", "Small", true, false), model("parakeet-ultra", "Parakeet", false, true),
                                 model("é-x", "Accented", false, false)};
  Output o = run(a);
  EXPECT_EQ(o.code, 0);
  // Ids are padded to the longest id plus two spaces. "parakeet-ultra" has 14 characters, so names
  // start at 16. "é-x" gets 13 spaces, so padding counts characters, not bytes. Recommended models
  // get a suffix.
  EXPECT_EQ(o.out,
            "Available models (\u2713 = installed):\n"
            "  \u2713  small           Small\n"
            "     parakeet-ultra  Parakeet  [recommended]\n"
            "     é-x             Accented\n");

  services_.models = std::vector<catalog::ModelInfo>{};
  EXPECT_EQ(run(a).out, "No models available.\n");

  // The service's error text follows "error: " on stderr, with code 1.
  services_.models = std::unexpected(std::string("the model manager is not available"));
  o = run(a);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "error: the model manager is not available\n");
}

TEST_F(HeadlessMode, JsonModelListing) {
  CliArgs a;
  a.list_models = true;
  a.json = true;
  Output o = run(a);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "[]\n");

  catalog::ModelInfo m = model("w", "W", true, true);
  m.source = catalog::ModelSource::from_url("https://x/w.gguf", std::nullopt);
  m.size_mb = 5;
  m.accuracy_score = 0.5f;
  // A NaN score prints as null. A URL source prints as an object under "Url", and the default
  // source as the string "Local".
  m.speed_score = std::numeric_limits<float>::quiet_NaN();
  m.supported_languages = {"en", "fi"};
  services_.models = std::vector{m, model("l", "L", false, false)};
  o = run(a);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, R"([
  {
    "id": "w",
    "name": "W",
    "description": "",
    "filename": "",
    "source": {
      "Url": {
        "url": "https://x/w.gguf",
        "sha256": null
      }
    },
    "size_mb": 5,
    "is_downloaded": true,
    "is_downloading": false,
    "partial_size": 0,
    "accuracy_score": 0.5,
    "speed_score": null,
    "supports_translation": false,
    "is_recommended": true,
    "supported_languages": [
      "en",
      "fi"
    ],
    "supports_language_selection": false,
    "is_custom": false,
    "supports_streaming": false,
    "supports_language_detection": false
  },
  {
    "id": "l",
    "name": "L",
    "description": "",
    "filename": "",
    "source": "Local",
    "size_mb": 0,
    "is_downloaded": false,
    "is_downloading": false,
    "partial_size": 0,
    "accuracy_score": 0.0,
    "speed_score": 0.0,
    "supports_translation": false,
    "is_recommended": false,
    "supported_languages": [],
    "supports_language_selection": false,
    "is_custom": false,
    "supports_streaming": false,
    "supports_language_detection": false
  }
]
)");
}

TEST_F(HeadlessMode, WrongFilesAreBadInput) {
  auto write = [&](wav_fixture::Format f) {
    // Only 16 data bytes are written, since the format check refuses these files before any sample
    // is read.
    wav_fixture::write(wav_, wav_fixture::bytes(f, std::string(16, '\0')));
  };
  write({44100, 2, 16, 1, ""});
  Output o = run(file_args());
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int\n");

  write({16000, 1, 32, 3, ""});
  o = run(file_args());
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float\n");

  CliArgs missing = file_args();
  missing.transcribe_file = "no/such.wav";
  o = run(missing);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "error: cannot open no/such.wav: No such file or directory (os error 2)\n");

  // Three bytes of 16-bit data is an odd count, so the last sample is cut off.
  wav_fixture::write(wav_, wav_fixture::bytes({}, std::string("\1\0\2", 3)));
  o = run(file_args());
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, fmt::format("error: failed to read {}: the WAV data ends inside a sample\n", wav_));
  EXPECT_EQ(o.out, "");
  // No service was called, because the file is read and checked before any load.
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(HeadlessMode, NoModelIsBadInput) {
  // An empty --model counts as none. With no model selected in settings, both cases are bad input.
  for (auto model : {std::optional<std::string>(""), std::optional<std::string>()}) {
    Output o = run(file_args(model));
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "error: no model selected (pass --model or pick one in the app)\n");
  }
  services_.selected = "from-settings";
  Output o = run(file_args(std::nullopt));
  EXPECT_EQ(o.code, 0) << o.err;
  // The model from settings is used when --model is absent, loaded without a device index.
  EXPECT_EQ(services_.calls.front(), "load from-settings -");
}

TEST_F(HeadlessMode, TextOutputOfOneRun) {
  services_.load_time = milliseconds(250);
  services_.run_times = {milliseconds(500)};
  services_.texts = {std::string("Hello there.")};
  CliArgs a = file_args();
  a.device_index = 1;
  Output o = run(a);
  EXPECT_EQ(o.code, 0) << o.err;
  // audio=1.50s comes from 24000 samples. Load time is 250 ms and best time 500 ms on the fake
  // clock, and rtf = 1.5 s / 0.5 s = 3.00.
  EXPECT_EQ(o.out, "model=m1 device=index 1 backend=CPU audio=1.50s load=250ms best=500ms rtf=3.00x\ntext: Hello there.\n");
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"load m1 1", "transcribe"}));
  ASSERT_EQ(services_.audio.size(), 1u);
  ASSERT_EQ(services_.audio[0].size(), 24000u);
  EXPECT_LT(services_.audio[0][0], -1.0f);
  // 1000 / 32767 is the second sample, the first being -32768 / 32767.
  EXPECT_EQ(services_.audio[0][1], 1000.0f / 32767.0f);

  services_.backend = std::nullopt;
  services_.load_time = milliseconds(0);
  o = run(file_args());
  // A missing backend prints "?". A best time of 0 ms gives rtf 0.00 instead of a division by
  // zero.
  EXPECT_EQ(o.out, "model=m1 device=settings backend=? audio=1.50s load=0ms best=0ms rtf=0.00x\ntext: hello\n");
}

TEST_F(HeadlessMode, RepeatedRunsAsJson) {
  services_.load_time = milliseconds(40);
  services_.run_times = {milliseconds(300), milliseconds(120), milliseconds(200)};
  services_.texts = {std::string("one"), std::string("two"), std::string("thr\"ee")};
  CliArgs a = file_args();
  a.repeat = 3;
  a.json = true;
  Output o = run(a);
  EXPECT_EQ(o.code, 0) << o.err;
  // best_ms 120 is the smallest run, and rtf = 1.5 s / 0.12 s = 12.5. The text is the last run's,
  // with its quote escaped.
  EXPECT_EQ(o.out,
            "{\"audio_secs\":1.5,\"best_ms\":120,\"bound_backend\":\"CPU\",\"load_ms\":40,\"model\":\"m1\","
            "\"requested_device\":\"settings\",\"rtf\":12.5,\"text\":\"thr\\\"ee\",\"transcribe_ms\":[300,120,200]}\n");

  services_.backend = std::nullopt;
  services_.load_time = milliseconds(0);
  // A repeat of 0 still makes exactly one run.
  a.repeat = 0;
  services_.calls.clear();
  o = run(a);
  EXPECT_EQ(o.out,
            "{\"audio_secs\":1.5,\"best_ms\":0,\"bound_backend\":null,\"load_ms\":0,\"model\":\"m1\","
            "\"requested_device\":\"settings\",\"rtf\":0.0,\"text\":\"hello\",\"transcribe_ms\":[0]}\n");
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"load m1 -", "transcribe"}));
}

TEST_F(HeadlessMode, AnUnloadedModelIsLoadedAgainOutsideTheMeasuredTimes) {
  services_.unload_after_transcribe = true;
  services_.load_time = milliseconds(1000);
  services_.run_times = {milliseconds(10), milliseconds(20)};
  CliArgs a = file_args();
  a.repeat = 2;
  a.device_index = 0;
  a.json = true;
  Output o = run(a);
  EXPECT_EQ(o.code, 0) << o.err;
  // The model is reloaded before run 2 because it was dropped after run 1. load_ms reports only
  // the first load of 1000 ms, and the run times 10 and 20 leave out the reload.
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"load m1 0", "transcribe", "load m1 0", "transcribe"}));
  EXPECT_NE(o.out.find("\"load_ms\":1000,"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"transcribe_ms\":[10,20]"), std::string::npos) << o.out;

  // The first load succeeds and the reload before run 2 fails: code 1, and nothing on stdout.
  services_.load_results = {{}, std::unexpected(std::string("worker gone"))};
  o = run(a);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: reload before run 2 failed: worker gone\n");
}

TEST_F(HeadlessMode, EngineFailuresEndTheRunWithCode1) {
  services_.load_results = {std::unexpected(std::string("Model not downloaded"))};
  Output o = run(file_args());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "error: load_model('m1') failed: Model not downloaded\n");

  // The second of three runs fails. Nothing reaches stdout, since results are printed only after
  // all runs.
  services_.texts = {std::string("fine"), std::unexpected(std::string("engine crashed"))};
  CliArgs a = file_args();
  a.repeat = 3;
  o = run(a);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "error: transcribe failed: engine crashed\n");
}

TEST_F(HeadlessMode, TheThreadUnloadsAfterSuccessFailureAndExceptions) {
  // The whole-thread entry ends by unloading the model even after a success.
  Output o = run(file_args(), true);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(services_.calls.back(), "unload");

  services_.calls.clear();
  services_.load_results = {std::unexpected(std::string("nope"))};
  o = run(file_args(), true);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(services_.calls.back(), "unload");

  services_.calls.clear();
  services_.throw_on_load = true;
  // A thrown exception becomes code 1 with a "panicked" message, and the model is still unloaded.
  o = run(file_args(), true);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "error: headless transcription panicked: load exploded\n");
  EXPECT_EQ(services_.calls, std::vector<std::string>{"unload"});
}

}  // namespace
}  // namespace korva::app
