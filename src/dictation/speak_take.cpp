/*
 * Transcribes one finished speak take and reports how it went. transcribe_speak_take reads the
 * pending take and the custom-word prompt through its ports, then lets a SpeakRun choose between
 * the local model, an online request with at most one retry, and a local fall-back. After that it
 * clears the pending take and turns the SpeakResult into overlay, tray, notice or popup calls; a
 * text result goes to a detached "korva-speak" thread. Every wait checks the take's cancellation,
 * and a take cancelled before the report ends quietly. app_speak_take_ports wires these ports to
 * the running application.
 */
#include "dictation/speak_take.h"

#include <system_error>

#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "base/channel.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "dictation/speak_routing.h"
#include "dictation/speak_texts.h"
#include "dictation/transcription_task.h"
#include "feedback/notices.h"
#include "feedback/overlay.h"
#include "feedback/tray.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kVoiceTarget = "korva_app_lib::korva::voice";
constexpr std::string_view kEngineTarget = "korva_app_lib::korva::voice::engine";
constexpr std::string_view kFeatureTarget = "korva_app_lib::korva::actions";

using OnlineAnswer = std::expected<std::string, online::SttError>;

// Only the factories and speak_transcript build this, so every OnlineFailure carries online_error
// and only Text sets an origin.
struct SpeakResult {
  enum class Kind { Cancelled, NothingHeard, Text, LocalFailure, OnlineFailure };
  Kind kind = Kind::NothingHeard;
  std::string text;  // Text: the transcript; LocalFailure: the error's text
  SpeakTranscriptOrigin origin;
  std::optional<online::SttError> online_error;

  static SpeakResult cancelled() { return {Kind::Cancelled, {}, {}, std::nullopt}; }
  static SpeakResult nothing_heard() { return {Kind::NothingHeard, {}, {}, std::nullopt}; }
  static SpeakResult local_failure(std::string text) { return {Kind::LocalFailure, std::move(text), {}, std::nullopt}; }
  static SpeakResult online_failure(online::SttError e) { return {Kind::OnlineFailure, {}, {}, std::move(e)}; }
};

// The transcript trimmed; nothing heard when that leaves nothing.
SpeakResult speak_transcript(const std::string& text, SpeakTranscriptOrigin origin) {
  // Trimming decides silence: a transcript made only of whitespace counts as nothing heard.
  std::string trimmed = text::trim(text);
  if (trimmed.empty()) return SpeakResult::nothing_heard();
  return {SpeakResult::Kind::Text, std::move(trimmed), std::move(origin), std::nullopt};
}

// These errors mean the audio held no speech: they end the take as nothing heard, with no retry
// and no local fall-back.
bool heard_nothing(const online::SttError& e) {
  return e.kind() == online::SttError::Kind::AudioTooShort || e.kind() == online::SttError::Kind::Empty;
}

// These errors may pass by themselves; only they get the one delayed retry, and only when the
// engine has no local fall-back.
bool passing(const online::SttError& e) {
  using K = online::SttError::Kind;
  return e.kind() == K::RateLimited || e.kind() == K::Overloaded || e.kind() == K::Network;
}

class SpeakRun {
 public:
  // It holds references to the ports and the input, so it lives only inside transcribe_speak_take,
  // where both stay alive.
  SpeakRun(const SpeakTakePorts& ports, const SpeakTakeInput& input)
      : ports_(ports), input_(input), clock_(ports.clock ? *ports.clock : *real_clock()) {}

  // The session number is fixed when the take starts and any cancellation moves the count, so a
  // mismatch in either direction means cancelled.
  bool cancelled() const { return ports_.cancel_count() != input_.session; }

  // One online request on a thread of its own, raced against the take's
  // cancellation, looked at every 50 ms. None: the take was cancelled first,
  // and the request is abandoned.
  std::optional<OnlineAnswer> online_request(const online::SttEndpoint& endpoint, const online::SttOptions& options,
                                             const std::shared_ptr<const std::vector<float>>& samples) {
    online::HttpCancel cancel;
    auto [reply, answer] = reply_channel<OnlineAnswer>();
    // The thread has its own copies of the endpoint, the options and the callback, and shares the
    // samples through the pointer, so it can run on after an abandoned wait has returned.
    auto request = [call = ports_.transcribe_online, endpoint, options, samples, cancel,
                    reply = std::move(reply)]() mutable {
      reply.send(call(endpoint, *samples, options, cancel));
    };
    try {
      spawn_thread("korva-speak-stt", std::move(request)).detach();
    } catch (const std::system_error& e) {
      // A thread that cannot start becomes an SttError::network answer, which then goes through
      // the same checks as a failed request.
      return OnlineAnswer(std::unexpected(online::SttError::network(std::string("no thread: ") + e.what())));
    }
    for (;;) {
      if (cancelled()) {
        cancel.cancel();
        return std::nullopt;
      }
      auto got = answer.recv_for(clock_, kSpeakCancelPoll);
      if (got) return std::move(*got);
      if (got.error() == RecvError::Disconnected)
        return OnlineAnswer(std::unexpected(online::SttError::network("the request ended without an answer")));
    }
  }

  // Waits `d`, looking at the cancellation every 50 ms; false when cancelled.
  bool wait(std::chrono::milliseconds d) {
    const SteadyTime until = clock_.now() + d;
    for (;;) {
      if (cancelled()) return false;
      const SteadyTime now = clock_.now();
      if (now >= until) return true;
      // Sleeps in steps of at most one poll: with the 50 ms poll, a 120 ms wait sleeps 50, 50 and
      // then 20, and checks for cancellation before each step.
      clock_.sleep_for(std::min<std::chrono::nanoseconds>(until - now, kSpeakCancelPoll));
    }
  }

  SpeakResult local(SpeakTranscriptOrigin origin) {
    auto text = ports_.transcribe_locally(input_.samples);
    if (!text) return SpeakResult::local_failure(std::move(text.error()));
    return speak_transcript(*text, std::move(origin));
  }

  SpeakResult transcribe(const std::optional<SpeakTake>& take, const std::optional<std::string>& prompt) {
    // No pending take means the local model, the same as a Local engine.
    const VoiceEngine engine = take ? take->engine : VoiceEngine::local();
    switch (engine.kind) {
      case VoiceEngine::Kind::Unavailable:
        // An Unavailable engine without its own error is reported as MissingEndpoint.
        return SpeakResult::online_failure(engine.error ? *engine.error
                                                        : online::SttError(online::SttError::Kind::MissingEndpoint));
      case VoiceEngine::Kind::Local: return local(SpeakTranscriptOrigin::local());
      case VoiceEngine::Kind::Online: break;
    }
    online::SttOptions options;
    if (take) options.language = take->language;
    options.prompt = prompt;
    // The samples are copied once, and that copy serves both online attempts.
    auto samples = std::make_shared<const std::vector<float>>(input_.samples);
    auto first = online_request(engine.request, options, samples);
    if (!first) return SpeakResult::cancelled();
    if (*first) return speak_transcript(**first, SpeakTranscriptOrigin::online());
    const online::SttError error = first->error();
    if (heard_nothing(error)) return SpeakResult::nothing_heard();
    // With a local fall-back, every online error except nothing heard goes straight to the local
    // model, and the result is marked as local after that error. If the local model fails too, the
    // online error is the one shown, and the local error only reaches the log.
    if (engine.local_fallback) {
      log::info(kEngineTarget, "korva speak: online transcription failed ({}), falling back on the local model",
                error.code());
      SpeakResult fallback = local(SpeakTranscriptOrigin::local_after(error));
      if (fallback.kind != SpeakResult::Kind::LocalFailure) return fallback;
      log::warn(kEngineTarget, "korva speak: the local fallback failed too: {}",
                SpeakTranscriptionError::local_failure(fallback.text).debug_text());
      return SpeakResult::online_failure(error);
    }
    // Without a fall-back, only passing errors are retried, once, after kSpeakRetryDelay; a cancel
    // during that delay or during either request ends the take as cancelled.
    if (!passing(error)) return SpeakResult::online_failure(error);
    log::info(kEngineTarget, "korva speak: online transcription failed ({}), retrying once", error.code());
    if (!wait(kSpeakRetryDelay)) return SpeakResult::cancelled();
    auto second = online_request(engine.request, options, samples);
    if (!second) return SpeakResult::cancelled();
    if (*second) return speak_transcript(**second, SpeakTranscriptOrigin::online());
    if (heard_nothing(second->error())) return SpeakResult::nothing_heard();
    return SpeakResult::online_failure(second->error());
  }

  std::int64_t ms_since_stop() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - input_.stopped_at).count();
  }

 private:
  const SpeakTakePorts& ports_;
  const SpeakTakeInput& input_;
  Clock& clock_;
};

}  // namespace

// Joins trimmed, non-empty words with ", " while the character total, separators included, stays
// within kSpeakPromptChars: "alpha" counts 5, and "beta" after it makes 5 + 4 + 2 = 11. The first
// word that does not fit ends the list, so shorter words after it are not tried; no usable word
// gives none.
std::optional<std::string> speak_prompt(const std::vector<std::string>& custom_words) {
  std::string prompt;
  std::size_t chars = 0;
  for (const std::string& raw : custom_words) {
    const std::string word = text::trim(raw);
    if (word.empty()) continue;
    const std::size_t word_chars = text::char_count(word);
    const std::size_t needed = chars + word_chars + (prompt.empty() ? 0 : 2);
    if (needed > kSpeakPromptChars) break;
    if (!prompt.empty()) prompt += ", ";
    prompt += word;
    chars = needed;
  }
  if (prompt.empty()) return std::nullopt;
  return prompt;
}

void transcribe_speak_take(const SpeakTakePorts& ports, SpeakTakeInput input) {
  SpeakRun run(ports, input);
  // Integer arithmetic with the multiplication first: 32000 samples give 32000 * 125 / 2000 =
  // 2000.
  const std::uint64_t audio_ms = input.sample_count * 125 / 2000;
  // The pending take is read before the transcription and cleared after it whatever the result, so
  // the next take never picks up this one's routing.
  const std::optional<SpeakTake> take = ports.pending_take();
  const std::optional<std::string> prompt = speak_prompt(ports.custom_words());

  SpeakResult result = run.transcribe(take, prompt);
  ports.clear_pending_take();

  // Cancellation is checked again after the transcription, so an answer that arrives after a
  // cancel is dropped and only the overlay and the tray are reset.
  if (result.kind == SpeakResult::Kind::Cancelled || run.cancelled()) {
    log::info(kVoiceTarget, "korva speak: cancelled");
    ports.hide_overlay();
    ports.set_tray_idle();
    return;
  }
  switch (result.kind) {
    // Already handled by the return above; it is listed so the switch covers every kind.
    case SpeakResult::Kind::Cancelled: break;
    case SpeakResult::Kind::NothingHeard:
      log::info(kVoiceTarget, "korva speak: nothing heard ({} ms of audio)", audio_ms);
      // Digital silence raises the microphone notice instead of hiding the overlay.
      if (input.digital_silence)
        ports.raise_notice(feedback::make_notice(feedback::NoticeCode::MicrophoneSilent,
                                                 feedback::NoticeSource::Dictation));
      else
        ports.hide_overlay();
      ports.set_tray_idle();
      break;
    case SpeakResult::Kind::Text: {
      // Any dictation notice is cleared and the tray goes idle before the write starts.
      ports.clear_dictation_notices();
      ports.set_tray_idle();
      log::info(kVoiceTarget, "korva speak: {} ms of audio transcribed {} in {} ms after the key, {} chars", audio_ms,
                describe_voice_engine(result.origin), run.ms_since_stop(), text::char_count(result.text));
      // The ready time comes from the ports' clock when one is set, else from the real clock.
      const SteadyTime ready = ports.clock ? ports.clock->now() : real_clock()->now();
      ports.spawn_speak_write(std::move(result.text), input.stopped_at, ready);
      break;
    }
    case SpeakResult::Kind::LocalFailure:
      log::error(kVoiceTarget, "korva speak: transcription failed: {}", result.text);
      ports.raise_notice(feedback::make_notice(feedback::NoticeCode::TranscriptionFailed,
                                               feedback::NoticeSource::Dictation, result.text));
      ports.set_tray_idle();
      break;
    case SpeakResult::Kind::OnlineFailure:
      // Every OnlineFailure carries online_error; the popup's language is asked of the routing at
      // this moment.
      log::error(kVoiceTarget, "korva speak: online transcription failed ({}) {} ms after the key",
                 result.online_error->code(), run.ms_since_stop());
      ports.hide_overlay();
      ports.set_tray_idle();
      ports.show_voice_error(*result.online_error, ports.ui_speaks_french());
      break;
  }
}

void spawn_speak_write(const shell::App& app, std::string text, SteadyTime speech_ended, SteadyTime ready) {
  // The routing is resolved on the calling thread; if no thread can start, the transcript is
  // dropped with only a log line.
  std::shared_ptr<SpeakRouting> routing = speak_routing(app);
  try {
    spawn_thread("korva-speak", [routing, text = std::move(text), speech_ended, ready] {
      routing->write_transcript(text, speech_ended, ready);
    }).detach();
  } catch (const std::system_error& e) {
    log::warn(kFeatureTarget, "korva speak: no thread: {}", e.what());
  }
}

SpeakTakePorts app_speak_take_ports(const shell::App& app) {
  SpeakTakePorts ports;
  ports.clock = app_clock(app);
  std::shared_ptr<audio::AudioRecordingManager> recording;
  if (auto audio = app.try_state<audio::AudioContext>()) recording = audio->manager;
  ports.cancel_count = [recording] { return recording ? recording->cancel_generation() : 0; };
  // Taken now, while the take is routed: the transcription may end after
  // the end of the run has let go of the application's state.
  ports.pending_take = [state = dictation_state(app)] { return state->speak_take(); };
  ports.clear_pending_take = [state = dictation_state(app)] { (void)state->take_speak_take(); };
  ports.custom_words = [read = settings::settings_reader(app)] { return read().custom_words; };
  // The manager and the live stream are looked up once, when the ports are built; a missing
  // manager fails the local path with a message.
  ports.transcribe_locally = [manager = app.try_state<transcription::TranscriptionManager>(),
                              live = app.try_state<LiveStream>()](
                                 const std::vector<float>& samples) -> std::expected<std::string, std::string> {
    if (!manager) return std::unexpected(std::string("the transcription manager is not running"));
    (void)manager->start_model_load(true);
    auto result = finish_live_and_transcribe(*manager, live.get(), samples);
    if (!result) return std::unexpected(result.error().display());
    return std::move(result->text);
  };
  ports.transcribe_online = [app](const online::SttEndpoint& endpoint, std::span<const float> samples,
                                  const online::SttOptions& options,
                                  const online::HttpCancel& cancel) -> std::expected<std::string, online::SttError> {
    // The client is looked up at each call, so one started after the ports were built is still
    // used.
    auto client = app.try_state<online::SttClient>();
    if (!client) return std::unexpected(online::SttError::network("the online transcription client is not running"));
    auto transcript = online::transcribe_online(*client, endpoint, samples, options, cancel);
    if (!transcript) return std::unexpected(std::move(transcript.error()));
    return std::move(transcript->text);
  };
  // Both look up the routing at call time, so a routing placed in the managed state later takes
  // over from the defaults.
  ports.ui_speaks_french = [app] { return speak_routing(app)->ui_speaks_french(); };
  ports.show_voice_error = [app](const online::SttError& error, bool french) {
    speak_routing(app)->show_refusal(error, french);
  };
  ports.spawn_speak_write = [app](std::string text, SteadyTime speech_ended, SteadyTime ready) {
    // The person quit: the transcript is not written into whatever is in front now.
    if (app.main_loop().has_ended()) {
      log::info(kVoiceTarget, "korva speak: the run is ending: the transcript is not written");
      return;
    }
    spawn_speak_write(app, std::move(text), speech_ended, ready);
  };
  ports.hide_overlay = [app] { feedback::hide_overlay(app); };
  ports.set_tray_idle = [app] { feedback::set_tray_activity(app, feedback::TrayActivity::Idle); };
  ports.raise_notice = [app](feedback::Notice notice) { feedback::raise_notice(app, std::move(notice)); };
  ports.clear_dictation_notices = [app] { feedback::clear_answered_dictation_notice(app); };
  return ports;
}

}  // namespace korva::dictation
