// The transcription of a speak take ("korva_speak"): not pasted, but handed
// to the speak feature, which writes it translated into the conversation. It
// is transcribed with the engine chosen when the take started: the local
// model, or an online service (one retry on passing errors, or the local
// model when the online one fails and that is allowed). A cancelled take
// ends quietly; a take that gives no text says why. It writes no recording
// and no history entry and reports no "transcription-complete-event".
// Logs under korva_app_lib::korva::voice.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "dictation/dictation_state.h"
#include "feedback/notice.h"
#include "online/http.h"
#include "online/stt.h"
#include "online/stt_error.h"
#include "shell/app.h"

namespace korva::dictation {

inline constexpr std::size_t kSpeakPromptChars = 800;
inline constexpr std::chrono::milliseconds kSpeakRetryDelay{400};
inline constexpr std::chrono::milliseconds kSpeakCancelPoll{50};

// A stopped speak take.
struct SpeakTakeInput {
  std::vector<float> samples;  // 16 kHz mono, not empty, zero-filled when short
  std::uint64_t sample_count = 0;
  bool digital_silence = false;
  std::uint64_t session = 0;  // the recording manager's cancel count at the stop
  SteadyTime stopped_at{};
};

struct SpeakTakePorts {
  std::shared_ptr<Clock> clock;
  std::function<std::uint64_t()> cancel_count;
  // A copy of the current speak take; none when the slot is empty.
  std::function<std::optional<SpeakTake>()> pending_take;
  std::function<void()> clear_pending_take;
  std::function<std::vector<std::string>()> custom_words;
  // The local model's text, or its error's text (starts the model's load
  // when none is loaded).
  std::function<std::expected<std::string, std::string>(const std::vector<float>& samples)> transcribe_locally;
  // One online request; `cancel` abandons it.
  std::function<std::expected<std::string, online::SttError>(const online::SttEndpoint& endpoint,
                                                             std::span<const float> samples,
                                                             const online::SttOptions& options,
                                                             const online::HttpCancel& cancel)>
      transcribe_online;
  std::function<bool()> ui_speaks_french;
  std::function<void(const online::SttError& error, bool french)> show_voice_error;
  // Hands the transcript to the speak feature on the thread "korva-speak".
  std::function<void(std::string text, SteadyTime speech_ended, SteadyTime ready)> spawn_speak_write;
  std::function<void()> hide_overlay;
  std::function<void()> set_tray_idle;
  std::function<void(feedback::Notice notice)> raise_notice;
  // Clears every notice of the dictation source.
  std::function<void()> clear_dictation_notices;
};

// The custom words, trimmed, blanks left out, joined with ", " while the
// result stays within 800 characters; the first word that does not fit ends
// the list. None when no word is left.
std::optional<std::string> speak_prompt(const std::vector<std::string>& custom_words);

// Transcribes the take and ends it (see the file comment). Blocks the
// calling thread while the transcription runs.
void transcribe_speak_take(const SpeakTakePorts& ports, SpeakTakeInput input);

// The ports of the running application.
SpeakTakePorts app_speak_take_ports(const shell::App& app);

// Starts the thread "korva-speak" that hands the transcript to the speak
// feature; a thread that cannot start is logged and the transcript dropped.
void spawn_speak_write(const shell::App& app, std::string text, SteadyTime speech_ended, SteadyTime ready);

}  // namespace korva::dictation
