// The delivery thread: the capture ring's only consumer and the only caller of
// the sink. It converts and chunks the audio of one recording at a time, drains
// the ring at a stop and hands the sink back with the reason it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/clock.h"
#include "capture/engine_shared.h"
#include "capture/recorder_error.h"
#include "capture/sink.h"
#include "capture/stream_setup.h"

namespace korva::capture {

struct EndReason {
  enum class Kind { Completed, Failed, SinkPanicked };
  Kind kind = Kind::Completed;
  std::optional<RecorderError> error;  // Failed
  std::string panic;                   // SinkPanicked

  static EndReason completed() { return {}; }
  static EndReason failed(RecorderError e) { return {Kind::Failed, std::move(e), {}}; }
  static EndReason sink_panicked(std::string text) { return {Kind::SinkPanicked, std::nullopt, std::move(text)}; }
};

struct StopOutcome {
  SinkPtr sink;
  EndReason end;
  std::uint64_t dropped_frames = 0;
};

struct DeliveryCommand {
  struct StartRecording {
    SinkPtr sink;
    SteadyTime sent_at;
  };
  struct StopRecording {
    ReplySender<StopOutcome> reply;
  };
  struct CloseDelivery {};
  std::variant<StartRecording, StopRecording, CloseDelivery> value;
};

// Nothing is ever sent: the thread drops its sender when it ends.
struct ExitSignal {};

struct DeliveryThreadStart {
  Sender<ExitSignal> exit;
  Receiver<DeliveryCommand> commands;
  DeliveryStart delivery;
  std::shared_ptr<EngineShared> shared;
};

inline constexpr std::string_view kDeliveryTarget = "pelto_recorder::capture::delivery";

// The thread body; returns on CloseDelivery or when every command sender is gone.
void run_delivery_thread(DeliveryThreadStart start) noexcept;

// The text of a caught exception, as a panic payload reads.
std::string panic_text(std::exception_ptr e);

}  // namespace korva::capture
