// Live transcription: a take worked on while the person still speaks. The
// recording sink pushes every chunk into the current live thread's feed; the
// thread streams the chunks to the engine (models that can stream) or decodes
// the pieces already cut at pauses (models that degrade on long audio), and
// answers the take's `Finish` with one outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "transcription/manager.h"

namespace korva::transcription {

// The answer to a take's `Finish`.
struct LiveOutcome {
  // No usable live result: the take is transcribed in batch.
  struct UseBatch {
    bool operator==(const UseBatch&) const = default;
  };
  std::variant<RawTranscription, UseBatch, EngineRunError> value;

  static LiveOutcome transcribed(RawTranscription raw) { return {std::move(raw)}; }
  static LiveOutcome use_batch() { return {UseBatch{}}; }
  static LiveOutcome failed(EngineRunError error) { return {std::move(error)}; }
  bool is_use_batch() const { return std::holds_alternative<UseBatch>(value); }
  const RawTranscription* raw() const { return std::get_if<RawTranscription>(&value); }
  const EngineRunError* error() const { return std::get_if<EngineRunError>(&value); }
};

namespace live_message {
// One recorder chunk, mono 16 kHz, copied.
struct Samples {
  std::vector<float> samples;
};
// The take ended with `sample_count` samples; the outcome goes to `reply`.
struct Finish {
  std::uint64_t sample_count = 0;
  ReplySender<LiveOutcome> reply;
};
// The take was abandoned: no outcome.
struct Close {};
}  // namespace live_message
using LiveFeedMessage = std::variant<live_message::Samples, live_message::Finish, live_message::Close>;

// The sending end of one live transcription's feed, with the flag that tells
// the live thread to discard the samples still queued.
struct HeldFeed {
  Sender<LiveFeedMessage> sender;
  std::shared_ptr<std::atomic<bool>> feed_closed;
};

// The slot through which the recording sink reaches the current live thread.
class LiveFeed {
 public:
  // The recording sink's callback: while feeding, a copy of the chunk goes to
  // the live thread (a send to a gone thread is dropped).
  void push_samples(std::span<const float> chunk);
  // Stops the sink's sends, then takes the feed out of the slot.
  std::optional<HeldFeed> take();
  // Drops any feed still held, keeps `feed` and starts feeding.
  void install(HeldFeed feed);
  bool feeding() const { return feeding_.load(); }

 private:
  std::atomic<bool> feeding_{false};
  std::mutex mu_;
  std::optional<HeldFeed> feed_;
};

// Starts `body` on a detached, unnamed thread; false when no thread could be started.
using DetachedThreadStarter = std::function<bool(std::function<void()> body)>;
DetachedThreadStarter default_detached_thread_starter();

// The manager's members that only live transcription uses.
struct LiveShared {
  std::shared_ptr<LiveFeed> feed = std::make_shared<LiveFeed>();
  // True while a stream the engine accepted runs.
  std::atomic<bool> live_active{false};
  std::atomic<std::uint64_t> next_live_id{1};
  // The id of the live transcription that owns the feed; 0: none.
  std::atomic<std::uint64_t> live_id{0};
  // Where the stream callback sends its events, and its clock.
  std::shared_ptr<Host> host;
  std::shared_ptr<Clock> clock;
  DetachedThreadStarter start_thread;
};

// The body of the live thread.
void run_live_transcription(TranscriptionManager manager, Receiver<LiveFeedMessage> feed,
                            std::shared_ptr<std::atomic<bool>> feed_closed, std::uint64_t live_id);
// Receives until the channel closes, `Close` or `Finish` (answered UseBatch);
// samples are discarded.
void drain_live_feed(Receiver<LiveFeedMessage> feed);

// Ends the take's live transcription without an outcome (the take was
// abandoned): the feed is taken, marked closed and sent `Close`.
void close_live_feed(TranscriptionManager& manager);
// Ends the take's live transcription after a normal stop and waits for its
// outcome without a time limit. No feed, a failed send or a reply channel
// closed unanswered mean UseBatch.
LiveOutcome finish_live_feed(TranscriptionManager& manager, std::uint64_t sample_count);
// The take's transcription: the live outcome, then the clean-up of its text,
// or the whole take in batch when the live work gave nothing usable.
std::expected<TranscriptionResult, TranscribeError> finish_live_transcription(TranscriptionManager& manager,
                                                                              std::vector<float> samples);

}  // namespace korva::transcription
