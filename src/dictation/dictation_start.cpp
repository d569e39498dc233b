// The start of a dictation take: the engine and language of a speak take, a
// model that can transcribe a local take (its load started early), the live
// stream, the overlay, then the recording itself. Once the recording runs, the
// cancel binding is registered and a thread waits for the first samples (start
// sound, output mute). Runs on the coordinator thread.
#include <system_error>

#include "audio/audio_commands.h"
#include "audio/recording_manager.h"
#include "base/log.h"
#include "base/thread.h"
#include "capture/duration_text.h"
#include "dictation/actions.h"
#include "dictation/dictation_state.h"
#include "dictation/speak_routing.h"
#include "dictation/take_plan.h"
#include "feedback/notices.h"
#include "feedback/overlay.h"
#include "feedback/tray.h"
#include "online/voice_settings.h"
#include "settings/app_state.h"
#include "shortcut/registration.h"
#include "transcription/app_wiring.h"
#include "transcription/manager.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kVoiceTarget = "korva_app_lib::korva::voice";

std::string took(Clock& clock, SteadyTime since) { return capture::compact_duration(clock.now() - since); }

// Starts `body` on a thread that nobody joins; a thread the system refuses
// only costs what that thread would have done.
void detach_thread(std::string name, std::function<void()> body) {
  try {
    spawn_thread(name, std::move(body)).detach();
  } catch (const std::system_error& e) {
    log::error(kActionsTarget, "Failed to start the {} thread: {}", name, e.what());
  }
}

// Decides the engine and language of a speak take and fills the slot; false
// when nothing can transcribe it (the person is told why and nothing records).
// `online` tells whether the take goes to an online provider.
bool route_speak_take(const shell::App& app, DictationState& state, bool& online) {
  std::shared_ptr<SpeakRouting> routing = speak_routing(app);
  std::string language = speak_take_language(routing->effective_spoken_language());
  VoiceEngine engine = routing->resolve_voice_engine();
  switch (engine.kind) {
    case VoiceEngine::Kind::Local:
      log::info(kVoiceTarget, "korva speak: take starts, transcribed locally");
      break;
    case VoiceEngine::Kind::Online:
      log::info(kVoiceTarget, "korva speak: take starts, transcribed online ({} {}, local fallback: {})",
                engine.provider, engine.model, engine.local_fallback);
      (void)app.tasks().spawn([routing, engine] { routing->prewarm(engine); });
      online = true;
      break;
    case VoiceEngine::Kind::Unavailable: {
      log::info(kVoiceTarget, "korva speak: refused, nothing can transcribe ({})",
                engine.error ? engine.error->code() : std::string_view("unknown"));
      if (engine.error) routing->show_refusal(*engine.error, routing->ui_speaks_french());
      state.set_speak_take(std::nullopt);
      transcription::set_speak_language_override(app, std::nullopt);
      return false;
    }
  }
  // A local transcription of the take, its fallback included, hears it in the spoken language.
  transcription::set_speak_language_override(app, language);
  state.set_speak_take(SpeakTake{std::move(language), std::move(engine)});
  return true;
}

}  // namespace

void TranscribeAction::start(const shell::App& app, const std::string& binding_id, const std::string&) const {
  Clock& clock = app.clock();
  const SteadyTime started = clock.now();
  log::debug(kActionsTarget, "TranscribeAction::start called for binding: {}", binding_id);

  const std::shared_ptr<DictationState> held = dictation_state(app);
  DictationState& state = *held;
  bool online = false;
  if (binding_id == kSpeakBinding) {
    if (!route_speak_take(app, state, online)) return;
  } else {
    state.set_speak_take(std::nullopt);
    transcription::set_speak_language_override(app, std::nullopt);
  }

  auto audio_context = app.try_state<audio::AudioContext>();
  auto transcription = app.try_state<transcription::TranscriptionManager>();
  if (!audio_context || !audio_context->manager || !transcription) {
    log::error(kActionsTarget, "Not starting recording: the recording or transcription manager is not running");
    return;
  }
  std::shared_ptr<audio::AudioRecordingManager> recording = audio_context->manager;
  const SteadyTime kickoff_from = clock.now();
  const std::string selected_model = settings::get_settings(app).selected_model;

  // The model loads while the person speaks; the loader tells of its own failure.
  const bool load_started = !online && !selected_model.empty() && transcription->start_model_load(true);
  detach_thread("vad-preload", [recording] {
    if (auto r = recording->preload_vad(); !r) log::debug(kActionsTarget, "VAD pre-load failed: {}", r.error().display());
  });
  const auto model_kickoff = clock.now() - kickoff_from;

  if (!online && !transcription->loaded_model_info()) {
    if (selected_model.empty()) {
      log::warn(kActionsTarget, "Not starting recording: no model is selected");
      feedback::Notice notice = feedback::make_notice(feedback::NoticeCode::NoModelSelected,
                                                      feedback::NoticeSource::Dictation);
      // A state the overlay shows for another take is not taken over.
      if (feedback::overlay_session_active(app))
        feedback::store_notice(app, std::move(notice));
      else
        feedback::raise_notice(app, std::move(notice));
      return;
    }
    if (auto path = transcription->models().get_model_path(selected_model); !path) {
      log::warn(kActionsTarget, "Not starting recording: no model can transcribe it ({})", path.error());
      if (!load_started) online::raise_model_load_failed_notice(*transcription, selected_model, path.error());
      return;
    }
  }

  state.next_generation();
  const SteadyTime tray_from = clock.now();
  feedback::set_tray_activity(app, feedback::TrayActivity::Recording);
  const auto tray = clock.now() - tray_from;

  const SteadyTime plan_from = clock.now();
  const settings::AppSettings settings = settings::get_settings(app);
  const auto info = transcription->models().get_model_info(settings.selected_model);
  const bool supports_streaming = info && info->supports_streaming;
  const audio::VadMode vad_mode = take_vad_mode(settings.vad_enabled, online, supports_streaming);
  auto live = app.try_state<LiveStream>();
  if (live && take_streams_live(online, settings.long_form_chunking, supports_streaming)) live->start_stream();
  const auto stream_plan = clock.now() - plan_from;

  const SteadyTime overlay_from = clock.now();
  if (auto shown = start_overlay_state(settings.overlay_style, online, supports_streaming))
    feedback::show_overlay_state(app, *shown);
  const auto overlay = clock.now() - overlay_from;

  log::debug(kActionsTarget, "start-path pre-recording steps: model_kickoff={} tray={} settings+stream_plan={} overlay={}",
             capture::compact_duration(model_kickoff), capture::compact_duration(tray),
             capture::compact_duration(stream_plan), capture::compact_duration(overlay));
  log::debug(kActionsTarget, "Microphone mode - always_on: {}", settings.always_on_microphone);

  const SteadyTime request_from = clock.now();
  auto take = recording->start_take(binding_id, vad_mode);
  if (take) {
    log::debug(kActionsTarget, "Recording request accepted in {}; waiting for first microphone samples",
               took(clock, request_from));
    auto ready = std::make_shared<audio::TakeStart>(std::move(*take));
    detach_thread("mic-readiness", [recording, ready] { recording->wait_for_first_audio(std::move(*ready)); });
    shortcut::want_cancel_shortcut(app, true);
  } else {
    const audio::MicrophoneError& error = take.error();
    log::debug(kActionsTarget, "Failed to start recording: {}", error.display_chain());
    if (live) live->close_stream_feed();
    feedback::set_tray_activity(app, feedback::TrayActivity::Idle);
    feedback::raise_notice(app, recording_failure_notice(error, *audio_context->no_sound_server));
  }
  log::debug(kActionsTarget, "TranscribeAction::start completed in {}", took(clock, started));
}

}  // namespace korva::dictation
