/*
 * Adapts the supervisor's command channel and shared record to the manager's Engine port. Each
 * call that wants an answer makes a one-shot reply channel, sends a command carrying its sender,
 * and blocks on the receiver. A failed send or a reply channel that closes without an answer
 * becomes the engine-stopped failure, except in stream_finalize, which answers "no text" instead.
 * Errors the engine reports are mapped to Cancelled or Failed. Reads such as loaded_info,
 * cancel_epoch and next_stream_id go straight to the shared record without a command.
 */
#include "transcription/supervisor_engine.h"

#include "engine/supervisor/engine.h"
#include "transcription/texts.h"

namespace korva::transcription {

namespace {

// Keeps the text only for failures; a cancellation carries none.
EngineRunError convert(const engine::EngineRunError& e) {
  return e.is_cancelled() ? EngineRunError::cancelled() : EngineRunError::failed(e.text);
}

// The answer whenever the command cannot be sent or the engine thread drops the reply sender
// unanswered.
EngineRunError stopped() { return EngineRunError::failed(texts::kEngineStopped); }

class SupervisorEngine final : public Engine {
 public:
  SupervisorEngine(std::shared_ptr<engine::SupervisorShared> shared, Sender<engine::EngineCommand> commands)
      : shared_(std::move(shared)), commands_(std::move(commands)) {}

  std::expected<engine::LoadedInfo, EngineRunError> load(const LoadSpec& spec) override {
    auto [tx, rx] = reply_channel<std::expected<engine::LoadedInfo, engine::EngineRunError>>();
    engine::LoadSpec s{spec.path.string(), spec.device, spec.backend};
    // A refused send means the engine thread's receiving side is gone.
    if (!commands_.send(engine::command::Load{std::move(tx), std::move(s)})) return std::unexpected(stopped());
    auto r = rx.recv();
    // An empty receive means the sender was dropped without a reply, which is treated the same as
    // a stopped engine.
    if (!r) return std::unexpected(stopped());
    if (!*r) return std::unexpected(convert(r->error()));
    return **r;
  }

  std::optional<Receiver<bool>> request_unload() override {
    auto [tx, rx] = reply_channel<engine::Unit>();
    bool sent = false;
    {
      // Holding the lock across the send puts the Unload in the command queue before any command
      // that another thread sends after taking this lock.
      std::lock_guard lock(shared_->loaded_info_mu);
      shared_->load_generation.fetch_add(1);
      shared_->loaded_info.reset();
      sent = commands_.send(engine::command::Unload{std::move(tx)}).has_value();
    }
    if (!sent) return std::nullopt;
    // The acknowledgement as a plain flag for the manager.
    auto [ack_tx, ack_rx] = reply_channel<bool>();
    // A detached helper thread waits on the engine's reply and forwards true for an answer and
    // false for a dropped sender. request_unload therefore returns at once, and the helper lives
    // until the engine answers or drops the sender.
    std::thread([rx = std::move(rx), ack_tx = std::move(ack_tx)]() mutable {
      ack_tx.send(rx.recv().has_value());
    }).detach();
    return std::move(ack_rx);
  }

  std::optional<engine::LoadedInfo> loaded_info() const override {
    // Returns a copy taken under the same lock that request_unload uses to clear it.
    std::lock_guard lock(shared_->loaded_info_mu);
    return shared_->loaded_info;
  }

  std::uint64_t cancel_epoch() const override { return shared_->cancel_epoch.load(); }

  std::expected<engine::Transcript, EngineRunError> transcribe(std::vector<float> samples,
                                                               const engine::RunOptions& options,
                                                               std::uint64_t epoch) override {
    auto [tx, rx] = reply_channel<std::expected<engine::Transcript, engine::EngineRunError>>();
    if (!commands_.send(engine::command::Transcribe{std::move(tx), std::move(samples), options, epoch}))
      return std::unexpected(stopped());
    auto r = rx.recv();
    if (!r) return std::unexpected(stopped());
    if (!*r) return std::unexpected(convert(r->error()));
    return std::move(**r);
  }

  std::optional<std::vector<engine::DeviceInfo>> list_compute_devices() override {
    return engine::list_compute_devices(*shared_);
  }

  void clear_gpu_unavailable(std::string_view reason) override { engine::clear_gpu_unavailable(*shared_, reason); }

  void cancel_request() override { engine::cancel_engine_request(*shared_); }

  std::uint64_t next_stream_id() override { return shared_->next_stream_id(); }

  std::expected<void, EngineRunError> stream_start(const engine::RunOptions& run, const engine::StreamOptions& stream,
                                                   LiveStreamSetup live) override {
    auto [tx, rx] = reply_channel<std::expected<void, engine::EngineRunError>>();
    engine::LiveStream handed;
    handed.aborted = std::move(live.aborted);
    // Wraps the callback so that the engine thread's update type is converted to the port's type;
    // an empty callback stays empty.
    if (live.callback) {
      handed.callback = [callback = std::move(live.callback)](engine::StreamFeedUpdate u) {
        callback(StreamFeedUpdate{std::move(u.text), u.compute, u.update});
      };
    }
    handed.stream_id = live.stream_id;
    handed.epoch = live.epoch;
    if (!commands_.send(engine::command::StreamStart{std::move(tx), run, stream, std::move(handed)}))
      return std::unexpected(stopped());
    auto r = rx.recv();
    if (!r) return std::unexpected(stopped());
    if (!*r) return std::unexpected(convert(r->error()));
    return {};
  }

  bool stream_feed(std::vector<float> samples, std::uint64_t stream_id) override {
    return commands_.send(engine::command::StreamFeed{std::move(samples), stream_id}).has_value();
  }

  std::expected<std::optional<StreamFinalized>, EngineRunError> stream_finalize(std::uint64_t stream_id,
                                                                              std::uint64_t epoch,
                                                                              bool want_language) override {
    auto [tx, rx] = reply_channel<std::expected<std::optional<engine::StreamFinalized>, engine::EngineRunError>>();
    // Unlike the other calls, a failed send or a dropped reply gives an empty optional rather than
    // an error, so callers see "no text".
    if (!commands_.send(engine::command::StreamFinalize{std::move(tx), stream_id, epoch, want_language}))
      return std::optional<StreamFinalized>{};
    auto r = rx.recv();
    if (!r) return std::optional<StreamFinalized>{};
    if (!*r) return std::unexpected(convert(r->error()));
    if (!**r) return std::optional<StreamFinalized>{};
    // r is the received value; *r is the engine's expected, **r is the optional finalize answer
    // and ***r its contents.
    auto& f = ***r;
    return std::optional<StreamFinalized>(
        StreamFinalized{std::move(f.text), std::move(f.language), f.compute, f.update});
  }

  // The send result is discarded, so aborting on a gone engine thread has no effect.
  void stream_abort(std::uint64_t stream_id) override { (void)commands_.send(engine::command::StreamAbort{stream_id}); }

 private:
  std::shared_ptr<engine::SupervisorShared> shared_;
  Sender<engine::EngineCommand> commands_;
};

}  // namespace

std::shared_ptr<Engine> start_supervisor_engine(bool gpu_allowed, std::shared_ptr<const engine::WorkerEnvironment> env) {
  auto shared = std::make_shared<engine::SupervisorShared>(gpu_allowed, std::move(env));
  auto started = engine::start_engine_supervisor(shared);
  // Detached rather than joined, so nothing waits for the thread when the engine is released.
  if (started.thread.joinable()) started.thread.detach();
  return std::make_shared<SupervisorEngine>(shared, std::move(started.commands));
}

EngineFactory supervisor_engine_factory(std::shared_ptr<const engine::WorkerEnvironment> env) {
  // Each call builds a new shared record and a new engine thread, while all of them share the
  // captured worker environment.
  return [env = std::move(env)](bool gpu_allowed) { return start_supervisor_engine(gpu_allowed, env); };
}

}  // namespace korva::transcription
