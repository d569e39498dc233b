// GCC 12 at -O2 takes the feed's message, a variant moved out of the
// channel's queue, for maybe uninitialized where Receiver::recv is inlined
// here (a false positive of its variant analysis; the message is always
// constructed). The warning is silenced for the channel's code in this file
// only, where the compiler reports it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "base/channel.h"
#pragma GCC diagnostic pop

#include "transcription/live.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/thread.h"
#include "transcription/live_modes.h"
#include "transcription/manager_state.h"
#include "transcription/texts.h"

namespace korva::transcription {

// ---------------------------------------------------------------- the feed

void LiveFeed::push_samples(std::span<const float> chunk) {
  if (!feeding_.load()) return;
  std::lock_guard lock(mu_);
  if (!feed_) return;
  // A closed channel hands the chunk back; it is dropped.
  (void)feed_->sender.send(live_message::Samples{std::vector<float>(chunk.begin(), chunk.end())});
}

std::optional<HeldFeed> LiveFeed::take() {
  feeding_ = false;
  std::lock_guard lock(mu_);
  return std::exchange(feed_, std::nullopt);
}

void LiveFeed::install(HeldFeed feed) {
  std::optional<HeldFeed> dropped;
  {
    std::lock_guard lock(mu_);
    dropped = std::exchange(feed_, std::move(feed));
  }
  feeding_ = true;
}

DetachedThreadStarter default_detached_thread_starter() {
  return [](std::function<void()> body) {
    try {
      spawn_thread("", std::move(body)).detach();
      return true;
    } catch (const std::system_error& e) {
      log::error(texts::kTarget, "Failed to start the live transcription thread: {}", e.what());
      return false;
    }
  };
}

// ---------------------------------------------------------------- start

LiveShared& TranscriptionManager::live() const { return state_->live; }

void TranscriptionManager::start_stream() {
  LiveShared& live = state_->live;
  if (live.feed->feeding() || live.live_id.load() != 0) {
    log::warn(texts::kTarget, "start_stream called while a stream worker is already active");
    return;
  }
  const std::uint64_t id = live.next_live_id.fetch_add(1);
  std::uint64_t none = 0;
  if (!live.live_id.compare_exchange_strong(none, id)) {
    log::warn(texts::kTarget, "start_stream lost a race with another stream worker");
    return;
  }
  auto [tx, rx] = channel<LiveFeedMessage>();
  auto feed_closed = std::make_shared<std::atomic<bool>>(false);
  live.feed->install(HeldFeed{std::move(tx), feed_closed});
  live.live_active = false;

  auto receiver = std::make_shared<Receiver<LiveFeedMessage>>(std::move(rx));
  bool started = live.start_thread([manager = *this, receiver, feed_closed, id]() mutable {
    run_live_transcription(std::move(manager), std::move(*receiver), std::move(feed_closed), id);
  });
  if (started) return;
  // Only the live thread releases the claim; one that never ran would leave
  // every later take without a live transcription. The take goes to batch:
  // with the feed taken, nobody is asked for a live outcome.
  log::warn(texts::kTarget, "The live transcription thread did not start; the take is transcribed in batch");
  (void)live.feed->take();
  std::uint64_t own = id;
  live.live_id.compare_exchange_strong(own, 0);
}

// ---------------------------------------------------------------- the thread

void drain_live_feed(Receiver<LiveFeedMessage> feed) {
  while (true) {
    auto next = feed.recv();
    if (!next) return;
    if (std::holds_alternative<live_message::Close>(*next)) return;
    if (auto* finish = std::get_if<live_message::Finish>(&*next)) {
      (void)finish->reply.send(LiveOutcome::use_batch());
      return;
    }
  }
}

namespace {

// Step 10 of every way the live thread ends, also when its body throws.
class LiveRelease {
 public:
  LiveRelease(LiveShared& live, std::uint64_t id) : live_(live), id_(id) {}
  ~LiveRelease() {
    if (live_.live_id.load() == id_) live_.live_active = false;
    std::uint64_t own = id_;
    live_.live_id.compare_exchange_strong(own, 0);
  }
  LiveRelease(const LiveRelease&) = delete;
  LiveRelease& operator=(const LiveRelease&) = delete;

 private:
  LiveShared& live_;
  std::uint64_t id_;
};

// The mode the loaded model calls for; null when it needs none or the stream
// did not begin.
std::unique_ptr<LiveMode> choose_mode(TranscriptionManager& manager, const std::string& model_id) {
  auto info = manager.loaded_model_info();
  if (!info) {
    log::info(texts::kTarget,
              "Live preview: model '{}' is not a loaded transcribe-cpp model; streaming is unavailable, using batch "
              "transcription",
              model_id);
    return nullptr;
  }
  const auto& caps = info->capabilities;
  log::info(texts::kTarget, "Live preview: model '{}' arch='{}' variant='{}' supports_streaming={} supports_translate={} "
                            "languages={}",
            model_id, info->arch, info->variant, caps.supports_streaming, caps.supports_translate,
            caps.languages);
  {
    const settings::AppSettings s = manager.host().get_settings();
    if (!caps.supports_streaming && (info->supports_long_form || !s.long_form_chunking)) return nullptr;
  }
  settings::AppSettings s = manager.host().get_settings();
  if (auto speak = manager.host().speak_language_override()) s.selected_language = *speak;
  const LanguagePlan plan = manager.plan_for_model(s, *info);
  if (caps.supports_streaming) return begin_live_stream(manager, model_id, *info, s, plan);
  return begin_live_chunking(manager, model_id, *info, s, plan);
}

}  // namespace

void run_live_transcription(TranscriptionManager manager, Receiver<LiveFeedMessage> feed,
                            std::shared_ptr<std::atomic<bool>> feed_closed, std::uint64_t live_id) {
  LiveShared& live = manager.live();
  LiveRelease release(live, live_id);
  manager.wait_while_loading();
  const std::string model_id = manager.get_current_model().value_or("");
  std::unique_ptr<LiveMode> mode = choose_mode(manager, model_id);
  if (!mode) {
    // The sink stops sending; once the held sender is gone the channel closes.
    (void)live.feed->take();
    drain_live_feed(std::move(feed));
    return;
  }
  manager.touch();
  while (true) {
    auto next = feed.recv();
    if (!next) break;  // every sender gone: the mode is abandoned below
    if (auto* samples = std::get_if<live_message::Samples>(&*next)) {
      if (feed_closed->load()) continue;
      manager.touch();
      mode->push(std::move(samples->samples));
      continue;
    }
    if (std::holds_alternative<live_message::Close>(*next)) break;
    auto& finish = std::get<live_message::Finish>(*next);
    LiveOutcome outcome = mode->end(finish.sample_count);
    mode.reset();
    // A dictation no longer waiting drops the outcome.
    (void)finish.reply.send(std::move(outcome));
    break;
  }
  mode.reset();
}

// ---------------------------------------------------------------- the take's end

void close_live_feed(TranscriptionManager& manager) {
  LiveShared& live = manager.live();
  if (auto held = live.feed->take()) {
    held->feed_closed->store(true);
    (void)held->sender.send(live_message::Close{});
  }
  live.live_active = false;
}

LiveOutcome finish_live_feed(TranscriptionManager& manager, std::uint64_t sample_count) {
  auto held = manager.live().feed->take();
  if (!held) return LiveOutcome::use_batch();
  auto [reply, answer] = reply_channel<LiveOutcome>();
  if (!held->sender.send(live_message::Finish{sample_count, std::move(reply)})) return LiveOutcome::use_batch();
  held.reset();
  auto outcome = answer.recv();
  if (!outcome) return LiveOutcome::use_batch();
  return std::move(*outcome);
}

std::expected<TranscriptionResult, TranscribeError> finish_live_transcription(TranscriptionManager& manager,
                                                                              std::vector<float> samples) {
  const SteadyTime started = manager.clock().now();
  LiveOutcome outcome = finish_live_feed(manager, samples.size());
  if (const EngineRunError* error = outcome.error()) return std::unexpected(transcription_error(*error));
  std::optional<RawTranscription> precomputed;
  if (auto* raw = std::get_if<RawTranscription>(&outcome.value)) precomputed = std::move(*raw);
  return manager.transcribe(std::move(samples), started, std::move(precomputed));
}

}  // namespace korva::transcription
