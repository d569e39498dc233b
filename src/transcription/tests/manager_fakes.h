// Stand-ins for the transcription manager's neighbours.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "engine/supervisor/shared.h"
#include "transcription/manager.h"
#include "transcription/texts.h"

namespace korva::transcription::testing {

// Builds the LoadedInfo that FakeEngine answers loads with unless a test changes next_info.
// Callers vary only the language list, which a successful load can copy into the model registry.
inline engine::LoadedInfo tones_info(std::vector<std::string> languages = {"en", "de", "fr"}) {
  engine::LoadedInfo info;
  info.arch = "tones";
  info.backend = "CPU";
  info.device = "CPU";
  info.capabilities.languages = std::move(languages);
  return info;
}

// FakeEngine records every call in public vectors and answers from public fields that the test
// sets. The before_transcribe, on_feed and during_finalize hooks run without mu held, so they may
// call back into the engine or the manager.
class FakeEngine final : public Engine {
 public:
  // The spec is recorded before any check, so loads counts failed attempts too. stopped wins over
  // load_error, and a failed load leaves info at its previous value.
  std::expected<engine::LoadedInfo, EngineRunError> load(const LoadSpec& spec) override {
    std::lock_guard lock(mu);
    loads.push_back(spec);
    if (stopped) return std::unexpected(EngineRunError::failed(texts::kEngineStopped));
    if (load_error) return std::unexpected(*load_error);
    info = next_info;
    return next_info;
  }
  // Clears the loaded model and counts the unload even when stopped. A stopped engine then gives
  // no receiver; otherwise the receiver already holds true when it is returned.
  std::optional<Receiver<bool>> request_unload() override {
    std::lock_guard lock(mu);
    ++unloads;
    info.reset();
    if (stopped) return std::nullopt;
    auto [tx, rx] = reply_channel<bool>();
    tx.send(true);
    return std::move(rx);
  }
  std::optional<engine::LoadedInfo> loaded_info() const override {
    std::lock_guard lock(mu);
    return info;
  }
  // Read without mu because epoch is atomic. cancel_request bumps it, so a stream_finalize
  // carrying the old epoch fails as cancelled, and stream_feed ignores a stream started under the
  // old epoch.
  std::uint64_t cancel_epoch() const override { return epoch; }
  std::expected<engine::Transcript, EngineRunError> transcribe(std::vector<float> samples,
                                                               const engine::RunOptions& options,
                                                               std::uint64_t e) override {
    // The hook runs before mu is taken, so it can call locked members such as loaded_info or
    // stream_abort without deadlocking on the non-recursive mutex.
    if (before_transcribe) before_transcribe();
    std::lock_guard lock(mu);
    // Runs are recorded before the model check, so a call made with nothing loaded still uses up
    // an index into run_errors and texts_by_run.
    runs.push_back({samples.size(), options, e});
    if (!info) return std::unexpected(EngineRunError::failed(texts::kNoModelLoaded));
    // Zero-based index of this call across all runs. For example, the third run has i = 2 and, if
    // fewer than three texts are scripted, returns "piece3".
    std::size_t i = runs.size() - 1;
    if (i < run_errors.size() && run_errors[i]) {
      // With lose_model_on_error set, the failed run also drops the model, so later runs fail with
      // kNoModelLoaded and loaded_info reports nothing.
      if (lose_model_on_error) info.reset();
      return std::unexpected(*run_errors[i]);
    }
    engine::Transcript t;
    t.text = i < texts_by_run.size() ? texts_by_run[i] : fmt::format("piece{}", i + 1);
    t.language = engine_language;
    return t;
  }
  std::optional<std::vector<engine::DeviceInfo>> list_compute_devices() override { return devices; }
  void clear_gpu_unavailable(std::string_view reason) override { engine::clear_gpu_unavailable(*shared, reason); }
  void cancel_request() override { ++epoch; }

  // ---- live streams: every call is recorded; the answers are scripted ----
  std::uint64_t next_stream_id() override { return ++last_stream_id; }
  std::expected<void, EngineRunError> stream_start(const engine::RunOptions& run, const engine::StreamOptions& options,
                                                   LiveStreamSetup live) override {
    std::lock_guard lock(mu);
    // Recorded even when the start fails. On failure, stream keeps whatever stream was active
    // before.
    stream_starts.push_back({run, options, live.stream_id, live.epoch});
    if (stream_start_error) return std::unexpected(*stream_start_error);
    stream = std::move(live);
    return {};
  }
  bool stream_feed(std::vector<float> samples, std::uint64_t stream_id) override {
    std::function<std::optional<StreamFeedUpdate>(std::size_t)> answer;
    std::function<void(StreamFeedUpdate)> callback;
    std::size_t n = 0;
    {
      std::lock_guard lock(mu);
      feeds.push_back({stream_id, samples.size()});
      // Every feed is recorded, but only a feed for the active, unaborted stream started under the
      // current epoch can produce an update. All other feeds are accepted and dropped.
      if (!stream || stream->stream_id != stream_id || stream->aborted->load() || stream->epoch != epoch) return true;
      answer = on_feed;
      callback = stream->callback;
      // n counts every recorded feed, ignored ones included, so on_feed sees the position in feeds
      // rather than within this stream. The answer and the callback are copied so they run after
      // the lock is released.
      n = feeds.size();
    }
    // The engine thread calls back after the worker answered the chunk.
    if (answer && callback)
      if (auto update = answer(n)) callback(std::move(*update));
    return true;
  }
  // The call is recorded first, and during_finalize runs while mu is not held. A hook that calls
  // cancel_request therefore turns this finalize into a cancellation.
  std::expected<std::optional<StreamFinalized>, EngineRunError> stream_finalize(std::uint64_t stream_id,
                                                                              std::uint64_t e,
                                                                              bool want_language) override {
    {
      std::lock_guard lock(mu);
      finalizes.push_back({stream_id, e, want_language});
    }
    if (during_finalize) during_finalize();
    std::lock_guard lock(mu);
    // The epoch check comes before the stream check. A stale epoch is therefore reported as
    // cancelled even for an unknown stream, and the active stream is kept.
    if (e != epoch) return std::unexpected(EngineRunError::cancelled());
    // An unknown or already finished stream gives success with no result rather than an error.
    if (!stream || stream->stream_id != stream_id) return std::optional<StreamFinalized>{};
    // Only a matching finalize ends the stream, so a second finalize for the same id gets the
    // empty answer.
    stream.reset();
    return finalize_reply;
  }
  // Every aborted id is recorded; only the active stream's own id clears it.
  void stream_abort(std::uint64_t stream_id) override {
    std::lock_guard lock(mu);
    aborts.push_back(stream_id);
    if (stream && stream->stream_id == stream_id) stream.reset();
  }

  // The *Seen structs hold the arguments each streaming call received, in call order, for tests to
  // inspect after the manager has acted.
  struct StreamStartSeen {
    engine::RunOptions run;
    engine::StreamOptions options;
    std::uint64_t stream_id;
    std::uint64_t epoch;
  };
  struct FeedSeen {
    std::uint64_t stream_id;
    std::size_t samples;
  };
  struct FinalizeSeen {
    std::uint64_t stream_id;
    std::uint64_t epoch;
    bool want_language;
  };
  std::atomic<std::uint64_t> last_stream_id{0};
  std::optional<EngineRunError> stream_start_error;
  // The stream the engine currently holds. A successful stream_start sets it, and an abort or a
  // matching finalize clears it. Its callback delivers on_feed's updates.
  std::optional<LiveStreamSetup> stream;
  // The update the worker answers the n-th feed (1-based) with; none: no callback.
  std::function<std::optional<StreamFeedUpdate>(std::size_t)> on_feed;
  std::function<void()> during_finalize;  // runs before the finalize is answered
  std::function<void()> before_transcribe;  // runs as a transcription comes in, before it is recorded
  // By default a finalize succeeds with no finalized result. A test sets a StreamFinalized or an
  // error here to script how a stream ends.
  std::expected<std::optional<StreamFinalized>, EngineRunError> finalize_reply = std::optional<StreamFinalized>{};
  std::vector<StreamStartSeen> stream_starts;
  std::vector<FeedSeen> feeds;
  std::vector<FinalizeSeen> finalizes;
  std::vector<std::uint64_t> aborts;

  struct RunSeen {
    std::size_t samples;
    engine::RunOptions options;
    std::uint64_t epoch;
  };
  // mu guards the recorded vectors and the optional fields. epoch and last_stream_id are atomics
  // and are read without it.
  mutable std::mutex mu;
  std::optional<engine::LoadedInfo> info;
  // Each successful load copies next_info into info, so changing next_info affects only later
  // loads.
  engine::LoadedInfo next_info = tones_info();
  std::optional<EngineRunError> load_error;
  bool stopped = false;
  bool lose_model_on_error = false;
  std::vector<LoadSpec> loads;
  int unloads = 0;
  std::vector<RunSeen> runs;
  // Indexed by run number. An engaged entry makes that run fail with the stored error; an empty or
  // missing entry lets the run succeed.
  std::vector<std::optional<EngineRunError>> run_errors;
  // Text for run i. Runs past the end of the list get "piece" followed by their 1-based number.
  std::vector<std::string> texts_by_run;
  // Copied into the language of every successful transcript; empty by default.
  std::optional<std::string> engine_language;
  std::atomic<std::uint64_t> epoch{0};
  std::optional<std::vector<engine::DeviceInfo>> devices;
  // The supervisor's record, for its GPU mark.
  std::shared_ptr<engine::SupervisorShared> shared = std::make_shared<engine::SupervisorShared>(true);
};

// FakeModels keeps a catalog of models keyed by id, which tests fill with add. The manager reads
// entries from it and writes engine capabilities back under mu. The path, detector and folder
// answers come straight from public fields.
class FakeModels final : public ModelSource {
 public:
  std::optional<catalog::ModelInfo> get_model_info(const std::string& id) override {
    std::lock_guard lock(mu);
    auto it = registry.find(id);
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }
  // The path does not depend on the registry. Any id, known or not, maps to /models/<id>.gguf (for
  // example "tiny" gives /models/tiny.gguf) unless path_error is set.
  std::expected<std::filesystem::path, std::string> get_model_path(const std::string& id) override {
    if (path_error) return std::unexpected(*path_error);
    return std::filesystem::path("/models") / (id + ".gguf");
  }
  void apply_engine_capabilities(const std::string& id, bool streaming, bool translation, bool detection,
                                 const std::vector<std::string>& languages) override {
    std::lock_guard lock(mu);
    auto it = registry.find(id);
    // Capabilities for an id that is not in the registry are dropped.
    if (it == registry.end()) return;
    it->second.supports_streaming = streaming;
    it->second.supports_translation = translation;
    it->second.supports_language_detection = detection;
    // An empty language list keeps the catalog's languages and its selection flag. A one-language
    // list such as {"en"} replaces them and turns selection off.
    if (!languages.empty()) {
      it->second.supported_languages = languages;
      it->second.supports_language_selection = languages.size() > 1;
    }
  }
  std::vector<std::string> detector_labels() override { return labels; }
  std::optional<std::filesystem::path> language_detector_path() override { return detector_path; }
  std::optional<std::string> models_folder_problem() override { return folder_problem; }

  // Adds or replaces the entry for id. By default the model is downloaded and lists three
  // languages; with downloaded = false, a load fails before the engine is asked.
  void add(std::string id, std::string name, std::vector<std::string> languages = {"en", "de", "fr"},
           bool downloaded = true) {
    catalog::ModelInfo m;
    m.id = id;
    m.name = std::move(name);
    m.is_downloaded = downloaded;
    m.supported_languages = std::move(languages);
    registry[id] = m;
  }

  std::mutex mu;
  std::map<std::string, catalog::ModelInfo> registry;
  std::optional<std::string> path_error;
  std::vector<std::string> labels;
  std::optional<std::filesystem::path> detector_path;
  std::optional<std::string> folder_problem;
};

// FakeHost keeps the settings and records, in arrival order and under mu, every event, notice and
// stream text the manager sends. overlay and recording are atomics that a test flips while the
// manager runs.
class FakeHost final : public Host {
 public:
  settings::AppSettings get_settings() override {
    std::lock_guard lock(mu);
    return settings;
  }
  // The change runs under mu, so it must not call FakeHost members that lock mu.
  void update_settings(const std::function<void(settings::AppSettings&)>& change) override {
    std::lock_guard lock(mu);
    change(settings);
  }
  void emit_model_state_changed(const ModelStatePayload& p) override {
    std::lock_guard lock(mu);
    events.push_back(p);
  }
  void raise_notice(const Notice& n) override {
    std::lock_guard lock(mu);
    raised.push_back(n);
  }
  void store_notice(const Notice& n) override {
    std::lock_guard lock(mu);
    stored.push_back(n);
  }
  void clear_notice(NoticeSource s, NoticeCode c) override {
    std::lock_guard lock(mu);
    cleared.emplace_back(s, c);
  }
  bool overlay_shown() override { return overlay; }
  bool is_recording() override { return recording; }
  std::optional<std::string> speak_language_override() override {
    std::lock_guard lock(mu);
    return speak;
  }
  void emit_stream_text(const std::string& committed, const std::string& tentative) override {
    std::lock_guard lock(mu);
    stream_texts.emplace_back(committed, tentative);
  }
  // Copies the event types under mu, so tests can compare the sequence while the manager may still
  // be emitting.
  std::vector<std::string> event_types() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.event_type);
    return out;
  }
  // Test-side counterpart of update_settings. It takes any callable, so tests can pass generic
  // lambdas over AppSettings.
  void set(auto fn) {
    std::lock_guard lock(mu);
    fn(settings);
  }

  std::mutex mu;
  settings::AppSettings settings;
  std::vector<ModelStatePayload> events;
  std::vector<Notice> raised, stored;
  std::vector<std::pair<NoticeSource, NoticeCode>> cleared;
  std::atomic<bool> overlay{false};
  std::atomic<bool> recording{false};
  std::optional<std::string> speak;
  std::vector<std::pair<std::string, std::string>> stream_texts;
};

// Keeps every frame whose first sample is not zero.
class FakeGate final : public SpeechGate {
 public:
  std::size_t frame_size() const override { return 512; }
  std::expected<std::vector<float>, std::string> push_frame(std::span<const float> frame) override {
    if (frame.front() == 0.0f) return std::vector<float>{};
    return std::vector<float>(frame.begin(), frame.end());
  }
};

// Shared by the Rig and every FakeDetector it loads, so the counts survive a detector's
// destruction. The Rig's loader bumps loads, and identify bumps runs.
struct DetectorCalls {
  std::atomic<int> loads{0};
  std::atomic<int> runs{0};
  // last_allowed and last_samples hold only the arguments of the latest identify call.
  std::vector<std::string> last_allowed;
  std::size_t last_samples = 0;
  std::function<void()> during_identify;  // runs while the detector is in use
};

// Answers every identify with the answer fixed at construction, so a change to
// Rig::detector_answer reaches only detectors loaded afterwards.
class FakeDetector final : public LoadedLanguageDetector {
 public:
  FakeDetector(std::shared_ptr<DetectorCalls> calls, LanguageIdentification answer)
      : calls_(std::move(calls)), answer_(std::move(answer)) {}
  std::expected<LanguageIdentification, std::string> identify(std::span<const float> samples,
                                                              const std::vector<std::string>& allowed) override {
    ++calls_->runs;
    calls_->last_allowed = allowed;
    calls_->last_samples = samples.size();
    // The hook runs after the call is counted and recorded, so it can check those values while the
    // detector is still in use.
    if (calls_->during_identify) calls_->during_identify();
    return answer_;
  }

 private:
  std::shared_ptr<DetectorCalls> calls_;
  LanguageIdentification answer_;
};

// The manager with its fakes, on a fake clock.
struct Rig {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakeModels> models = std::make_shared<FakeModels>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<DetectorCalls> detector_calls = std::make_shared<DetectorCalls>();
  LanguageIdentification detector_answer;
  // Copied into the dependencies by make, so it must be set before make is called.
  PieceCutterFactory cutter;
  // Held as an optional so the manager is built only after the fakes are set up; reset lets a test
  // destroy it partway through.
  std::optional<TranscriptionManager> manager;

  // Every call builds a new manager and replaces any earlier one. The engine factory ignores its
  // flag and always hands back the same FakeEngine, so a test inspects one engine across all
  // loads.
  TranscriptionManager& make() {
    ManagerDeps deps;
    deps.host = host;
    deps.models = models;
    deps.engine_factory = [e = engine](bool) { return e; };
    // Gives a new FakeGate for each request, whatever backend the settings name.
    deps.speech_gate = [](settings::VadBackend) -> std::expected<std::unique_ptr<SpeechGate>, std::string> {
      return std::make_unique<FakeGate>();
    };
    deps.piece_cutter = cutter;
    // Captures this, so each load reads detector_answer and detector_calls as they are at that
    // moment. The Rig must therefore outlive the manager.
    deps.detector_loader = [this](const std::filesystem::path&)
        -> std::expected<std::unique_ptr<LoadedLanguageDetector>, std::string> {
      ++detector_calls->loads;
      return std::make_unique<FakeDetector>(detector_calls, detector_answer);
    };
    deps.clock = clock;
    manager.emplace(std::move(deps));
    return *manager;
  }
};

// Captures the log records of a test.
class LogCapture {
 public:
  // The sink is added on construction and removed on destruction, so only records logged during
  // the capture's lifetime are seen.
  LogCapture() : sink_(std::make_shared<log::MemorySink>()), id_(log::add_sink(sink_)) {}
  ~LogCapture() { log::remove_sink(id_); }
  // Matches a whole message exactly; contains matches any substring instead.
  bool has(std::string_view message) const {
    for (const auto& l : sink_->lines())
      if (l.message == message) return true;
    return false;
  }
  bool contains(std::string_view part) const {
    for (const auto& l : sink_->lines())
      if (l.message.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::shared_ptr<log::MemorySink> sink_;
  int id_;
};

}  // namespace korva::transcription::testing
