// What the dictation keeps between a take's start and its transcription: the
// routing of the current speak take, and the generation counter that lets an
// older take's paste leave the overlay and the tray to a newer one. One per
// application (managed state), made on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dictation/speak_routing.h"
#include "shell/app.h"
#include "transcription/manager.h"

namespace korva::dictation {

// The language ("auto" or a code) and the engine of the current speak take.
struct SpeakTake {
  std::string language;
  VoiceEngine engine;
};

class DictationState {
 public:
  // Every start rewrites the slot: a speak take fills it, any other empties it.
  void set_speak_take(std::optional<SpeakTake> take);
  std::optional<SpeakTake> speak_take() const;
  // Empties the slot and returns what it held (the transcription, at its end).
  std::optional<SpeakTake> take_speak_take();

  // Advanced by every start that passes the model check; returns the new value.
  std::uint64_t next_generation() { return generation_.fetch_add(1) + 1; }
  std::uint64_t generation() const { return generation_.load(); }

 private:
  mutable std::mutex mu_;
  std::optional<SpeakTake> speak_;
  std::atomic<std::uint64_t> generation_{0};
};

// The application's state, put in place on first use. Once the application
// has let go of its state at the end of the run, a fresh one that nothing
// else sees: no take is current any more.
std::shared_ptr<DictationState> dictation_state(const shell::App& app);

// A take's live transcription while it is recorded. The live transcription
// puts one into the managed state; until then there is none and every take is
// transcribed as a whole once it has stopped.
class LiveStream {
 public:
  virtual ~LiveStream() = default;
  // Starts a live worker for the take being started, unless one is active.
  virtual void start_stream() = 0;
  // Ends the live worker's feed so that it finishes (a take that did not start).
  virtual void close_stream_feed() = 0;
  // The live worker streams the current take.
  virtual bool streaming() const = 0;
  // Asks the live worker of the take that just stopped for its result, the
  // take having `sample_count` samples, and waits for the answer. An error
  // is the take's transcription error; a result is used by the batch step;
  // none (no live worker, no result, or the worker gone) means the take is
  // transcribed as a whole. The default has no live worker.
  virtual std::expected<std::optional<transcription::RawTranscription>, transcription::TranscribeError> finish(
      std::uint64_t sample_count);
};

// The transcription manager's live transcription as the dictation sees it:
// its start, its close, whether a stream runs (`live_active`), and the
// `Finish` of a stopped take with the outcome mapped for the batch step.
std::shared_ptr<LiveStream> manager_live_stream(std::shared_ptr<transcription::TranscriptionManager> manager);

}  // namespace korva::dictation
