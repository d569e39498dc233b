/*
 * Runs one dictation take after its recording stops. DictationRun pulls everything through
 * TaskPorts: it stops the take, starts the WAV write beside the transcription, waits for both,
 * post-processes, runs the transcription hook and hands the text to a paste step. app_task_ports
 * binds each port to the application, and run_transcription_task builds the ports, runs the take
 * and then releases the ProcessingGuard. Two things are shared across the run. The cancel count is
 * compared with the take's session at every step. One StoppedTake entry is behind the draft
 * keeping, the history save and the end-of-run check.
 */
#include "dictation/transcription_task.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "audio/recording_manager.h"
#include "base/channel.h"
#include "base/log.h"
#include "capture/duration_text.h"
#include "dictation/actions.h"
#include "dictation/coordinator.h"
#include "dictation/dictation_state.h"
#include "dictation/transcription_hook.h"
#include "feedback/notices.h"
#include "feedback/overlay.h"
#include "feedback/texts.h"
#include "feedback/tray.h"
#include "history/manager.h"
#include "ipc/events.h"
#include "online/llm_client.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"

namespace korva::dictation {

namespace {

// Maps the outcome's two flags to one value. For example, fell back true with no_prompt_selected
// false gives Failed; fell back false gives None whatever the other flag is.
PostProcessFallBack fall_back_of(const PostProcessOutcome& outcome) {
  if (!outcome.post_process_fell_back) return PostProcessFallBack::None;
  return outcome.no_prompt_selected ? PostProcessFallBack::NoPromptSelected : PostProcessFallBack::Failed;
}

// A WAV write that has not finished after this long counts as failed.
constexpr std::chrono::minutes kWavWriteLimit{5};

// What the WAV write job answers: the file's name, or why there is none.
struct WavWrite {
  // Set only when the file was both saved and verified; otherwise error says why.
  std::optional<std::string> file_name;
  std::string error;
  bool unverified = false;  // written, but the file read back did not hold the take
  // Set when save, verify or keep threw; error then holds the exception's text or "unknown
  // failure".
  bool panicked = false;
};

// Elapsed time since `since` on the given clock, in the compact form of capture::compact_duration.
std::string took(Clock& clock, SteadyTime since) { return capture::compact_duration(clock.now() - since); }

// Holds references to the ports and the take, so it must not outlive them; run_dictation_task
// builds it as a temporary and calls run at once.
class DictationRun {
 public:
  // With no clock in the ports the real clock is used; clock_ refers to the object the ports'
  // shared pointer keeps alive.
  DictationRun(const TaskPorts& ports, const TaskTake& take)
      : ports_(ports), take_(take), clock_(ports.clock ? *ports.clock : *real_clock()) {}

  void run() {
    log::debug(kActionsTarget, "Starting async transcription task for binding: {}", take_.binding_id);
    const SteadyTime t0 = clock_.now();

    // None when nothing was recorded, for instance when the app ports have no recording manager.
    std::optional<std::vector<float>> samples = ports_.stop_take();
    if (!samples) {
      log::debug(kActionsTarget, "No samples retrieved from recording stop");
      ports_.close_stream_feed();
      ports_.hide_overlay();
      ports_.set_tray_idle();
      // The overlay and tray are reset either way, but a cancelled take reports no completion.
      if (!cancelled()) ports_.emit_complete(TranscriptionOutcome::Empty, 0);
      return;
    }
    const std::uint64_t sample_count = samples->size();
    const bool digital_silence = ports_.digital_silence();
    log::debug(kActionsTarget, "Recording stopped and samples retrieved in {}, sample count: {}", took(clock_, t0),
               sample_count);
    // Cancelled between stop and transcription: nothing is written or reported.
    if (cancelled()) {
      log::debug(kActionsTarget, "Transcription operation cancelled after recording stop");
      ports_.close_stream_feed();
      quiet_end();
      return;
    }
    // An empty take writes no WAV and reports Empty or Silent with a count of 0.
    if (sample_count == 0) {
      log::debug(kActionsTarget, "Recording produced no audio samples; skipping persistence");
      ports_.close_stream_feed();
      finish_without_text(digital_silence, 0);
      return;
    }
    // The speak binding takes the samples and all further handling; this run ends here.
    if (take_.binding_id == kSpeakBinding) {
      SpeakTakeInput input;
      input.samples = std::move(*samples);
      input.sample_count = sample_count;
      input.digital_silence = digital_silence;
      input.session = take_.session;
      input.stopped_at = take_.stopped_at;
      ports_.transcribe_speak_take(std::move(input));
      return;
    }
    dictate(std::move(*samples), digital_silence);
  }

 private:
  // Any cancel since the take stopped bumps the generation. For example, session 4 with the count
  // now at 5 means cancelled. The app ports answer the session itself when there is no recording
  // manager, so such a take is never cancelled.
  bool cancelled() const { return ports_.cancel_count() != take_.session; }

  // The entry of a take that has its recording and no text (yet).
  DictationRecord untranscribed(const std::string& file_name) const {
    // Carries the file name and whether post-processing was asked for; the text fields stay empty.
    DictationRecord record;
    record.file_name = file_name;
    record.post_process_requested = take_.post_process;
    return record;
  }

  // The end of a cancelled take: nothing is reported.
  void quiet_end() {
    // Unlike the other endings, this one emits no completion event.
    ports_.hide_overlay();
    ports_.set_tray_idle();
  }

  // Digital silence raises a notice and reports Silent without hiding the overlay here; otherwise
  // the overlay is hidden and Empty is reported. The tray and the completion event follow in both
  // cases.
  void finish_without_text(bool digital_silence, std::uint64_t sample_count) {
    TranscriptionOutcome outcome = TranscriptionOutcome::Empty;
    if (digital_silence) {
      log::warn(kActionsTarget, "The microphone sent only digital silence; nothing was transcribed");
      ports_.raise_notice(feedback::make_notice(feedback::NoticeCode::MicrophoneSilent,
                                                feedback::NoticeSource::Dictation));
      outcome = TranscriptionOutcome::Silent;
    } else {
      ports_.hide_overlay();
    }
    ports_.set_tray_idle();
    ports_.emit_complete(outcome, sample_count);
  }

  // Starts the WAV write beside the transcription; the receiver answers once.
  // The file is read back there too, and once it is sound the end of the run
  // may keep it, should the run end while the take is still transcribed.
  Receiver<WavWrite> start_wav_write(const std::vector<float>& samples, std::uint64_t sample_count) {
    // Wall-clock seconds are taken now, on the calling thread, and passed to save_recording.
    const auto unix_secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
    auto [reply, written] = reply_channel<WavWrite>();
    // The job captures its own copy of the samples, so dictate can move the vector into the
    // transcription while the write goes on. The draft starts with an empty name and gets the file
    // name only after verification.
    auto job = [save = ports_.save_recording, verify = ports_.verify_recording, keep = ports_.keep_draft,
                draft = untranscribed(""), copy = samples, sample_count, unix_secs,
                reply = std::move(reply)]() mutable {
      WavWrite out;
      try {
        auto saved = save(copy, unix_secs);
        if (!saved) {
          out.error = std::move(saved.error());
        } else if (auto verified = verify(*saved, sample_count); !verified) {
          out.unverified = true;
          out.error = std::move(verified.error());
        } else {
          out.file_name = std::move(*saved);
          draft.file_name = *out.file_name;
          // Registers the draft with the StoppedTake before any text exists, so the end of the run
          // can keep the recording even if transcription never finishes.
          keep(draft);
        }
      } catch (const std::exception& e) {
        out.panicked = true;
        out.error = e.what();
      } catch (...) {
        out.panicked = true;
        out.error = "unknown failure";
      }
      reply.send(std::move(out));
    };
    // The job is moved into a shared pointer so that a copyable std::function can hold it,
    // whatever its captures are.
    auto shared_job = std::make_shared<decltype(job)>(std::move(job));
    // When run_blocking does not take the work, the job runs inline on this thread and
    // transcription starts only after the write.
    if (!ports_.run_blocking([shared_job] { (*shared_job)(); })) (*shared_job)();
    return std::move(written);
  }

  // The saved and verified file's name, or none (the failure logged).
  std::optional<std::string> await_wav(Receiver<WavWrite>& written) {
    // Waits at most five minutes on the run's clock. A timeout and a dropped sender both give none
    // after one log line.
    auto answer = written.recv_for(clock_, kWavWriteLimit);
    if (!answer) {
      const char* why = answer.error() == RecvError::Timeout ? "it did not finish in time" : "it was dropped";
      log::error(kActionsTarget, "WAV save task panicked: {}", why);
      return std::nullopt;
    }
    if (answer->panicked) {
      log::error(kActionsTarget, "WAV save task panicked: {}", answer->error);
      return std::nullopt;
    }
    if (answer->unverified) {
      log::error(kActionsTarget, "WAV verification failed: {}", answer->error);
      return std::nullopt;
    }
    if (!answer->file_name) {
      log::error(kActionsTarget, "Failed to save WAV file: {}", answer->error);
      return std::nullopt;
    }
    return std::move(answer->file_name);
  }

  // The order matters. The write starts first, the transcription runs while it goes on, and the
  // write is awaited before any result is handled, because the history record needs the file name.
  void dictate(std::vector<float> samples, bool digital_silence) {
    const std::uint64_t sample_count = samples.size();
    // start_wav_write copies the samples, so they can still be moved into transcribe below.
    Receiver<WavWrite> written = start_wav_write(samples, sample_count);
    const SteadyTime t1 = clock_.now();
    auto transcript = ports_.transcribe(std::move(samples));
    const std::optional<std::string> file_name = await_wav(written);

    // Checked only after both the write and the transcription have ended, so a cancel never leaves
    // the write unawaited.
    if (cancelled()) {
      log::debug(kActionsTarget, "Transcription operation cancelled before output handling");
      quiet_end();
      return;
    }
    if (!transcript) {
      if (cancelled()) {
        log::debug(kActionsTarget, "Transcription operation cancelled after transcription error");
        quiet_end();
        return;
      }
      log::error(kActionsTarget, "Transcription failed: {}", transcript.error());
      ports_.raise_notice(feedback::make_notice(feedback::NoticeCode::TranscriptionFailed,
                                                feedback::NoticeSource::Dictation, transcript.error()));
      // A failed transcription still gets a history entry when its recording was saved: file name,
      // no text.
      if (file_name) {
        if (auto saved = ports_.save_history(untranscribed(*file_name)); !saved)
          log::error(kActionsTarget, "Failed to save failed history entry: {}", saved.error());
      }
      ports_.set_tray_idle();
      ports_.emit_complete(TranscriptionOutcome::Failed, sample_count);
      return;
    }
    // The transcript is never written to the log, only the time taken.
    log::debug(kActionsTarget, "Transcription completed in {}: '{}'", took(clock_, t1), "[REDACTED]");
    std::optional<DictationRecord> record;
    // Without a saved file there is no record and no history entry. With one, the draft is kept
    // again, now with its transcript, so the end of the run keeps the text too.
    if (file_name) {
      record = untranscribed(*file_name);
      record->transcription_text = transcript->text;
      // Language is stored only when its first part is present.
      if (transcript->language && transcript->language->first)
        record->language.emplace(*transcript->language->first, transcript->language->second);
      ports_.keep_draft(*record);
    }

    // A live overlay is told post-processing has begun through the stream-phase event; otherwise
    // the overlay shows the processing text.
    if (take_.post_process) {
      if (take_.live_overlay) ports_.emit_stream_phase(true);
      else ports_.show_overlay_state(feedback::texts::kProcessing);
    }
    // A take whose draft the end of the run kept has nothing left to do.
    auto abandoned = [this] { return cancelled() || ports_.kept_by_end_of_run(); };
    std::optional<PostProcessOutcome> processed = ports_.post_process(transcript->text, take_.post_process, abandoned);
    // None means the abandoned test answered true; the log says whether the end of the run or a
    // cancel caused it.
    if (!processed) {
      if (ports_.kept_by_end_of_run())
        log::info(kActionsTarget, "The run ended during post-processing; History keeps the transcript");
      else
        log::debug(kActionsTarget, "Transcription operation cancelled during output handling");
      quiet_end();
      return;
    }
    if (cancelled()) {
      log::debug(kActionsTarget, "Transcription operation cancelled before paste");
      quiet_end();
      return;
    }

    // A false success value means the StoppedTake had already been kept by the end of the run, so
    // the entry is not saved twice.
    if (record) {
      record->post_processed_text = processed->post_processed_text;
      record->post_process_prompt = processed->post_process_prompt;
      auto saved = ports_.save_history(*record);
      if (!saved) log::error(kActionsTarget, "Failed to save history entry: {}", saved.error());
      else if (!*saved) log::info(kActionsTarget, "The end of the run has kept this take in History already");
    }
    // The history entry is saved before this check, so quitting still keeps the take.
    if (ports_.run_ending()) {
      // The person quit: the text is not typed into whatever has the focus now.
      log::info(kActionsTarget, "The run is ending: the transcription is not pasted");
      quiet_end();
      return;
    }

    // The hook sees the post-processed text. None means abandoned; a failing hook returns the text
    // unchanged.
    std::optional<std::string> final_text = ports_.run_hook(processed->final_text, abandoned);
    if (!final_text) {
      log::debug(kActionsTarget, "Transcription operation cancelled during hook");
      quiet_end();
      return;
    }
    // Post-processing or the hook can leave nothing; that is reported like an empty take, with the
    // real sample count.
    if (final_text->empty()) {
      finish_without_text(digital_silence, sample_count);
      return;
    }
    // Only a failure to start the paste step is handled here; this run reports nothing further on
    // success.
    if (auto started = ports_.start_paste(std::move(*final_text), fall_back_of(*processed), sample_count);
        !started) {
      log::error(kActionsTarget, "Failed to start the paste thread: {}", started.error());
      ports_.hide_overlay();
      ports_.set_tray_idle();
      ports_.emit_complete(TranscriptionOutcome::Failed, sample_count);
    }
  }

  const TaskPorts& ports_;
  const TaskTake& take_;
  Clock& clock_;
};

}  // namespace

ProcessingGuard::ProcessingGuard(shell::App app, std::shared_ptr<transcription::TranscriptionManager> transcription)
    : app_(std::move(app)), transcription_(std::move(transcription)) {}

// Each step has its own try, so a failed unload still lets the coordinator hear that processing
// finished, and nothing escapes the destructor.
ProcessingGuard::~ProcessingGuard() {
  try {
    if (transcription_) transcription_->maybe_unload_immediately("transcription session");
  } catch (const std::exception& e) {
    log::error(kActionsTarget, "Unloading after the transcription session failed: {}", e.what());
  } catch (...) {
  }
  try {
    // The coordinator waits for this message before it starts another take.
    if (auto coordinator = app_.try_state<TranscriptionCoordinator>()) coordinator->send_processing_finished();
  } catch (...) {
  }
}

void run_dictation_task(const TaskPorts& ports, const TaskTake& take) { DictationRun(ports, take).run(); }

// The returned saver fails when there is no history, and otherwise stamps the record with the
// clock's wall time when it is saved.
StoppedTake::SaveEntry history_entry_saver(std::shared_ptr<history::HistoryManager> history,
                                           std::shared_ptr<Clock> clock) {
  return [history = std::move(history),
          clock = std::move(clock)](const DictationRecord& record) -> std::expected<void, std::string> {
    if (!history) return std::unexpected(std::string("the history is not available"));
    auto saved = save_dictation_history(*history, record, clock->wall_now());
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
  };
}

std::shared_ptr<Clock> app_clock(const shell::App& app) {
  // Shares the application's ownership, so the clock lives as long as the handle.
  return std::shared_ptr<Clock>(std::make_shared<shell::App>(app), &app.clock());
}

// The start time is read before the live stream finishes, so the live finalize counts toward the
// transcription's time. A null live stream means there is no live result. A live finish error is
// returned as it is.
std::expected<LocalTranscript, transcription::TranscribeError> finish_live_and_transcribe(
    transcription::TranscriptionManager& manager, LiveStream* live, std::vector<float> samples) {
  // The live worker's finalize counts toward the transcription's time.
  const SteadyTime started = manager.clock().now();
  std::optional<transcription::RawTranscription> live_result;
  if (live) {
    auto finished = live->finish(samples.size());
    if (!finished) return std::unexpected(std::move(finished.error()));
    live_result = std::move(*finished);
  }
  return manager.transcribe(std::move(samples), started, std::move(live_result));
}

// Every port captures shared handles by value, so the ports stay usable after `input` is gone.
TaskPorts app_task_ports(const TranscriptionTaskInput& input) {
  const shell::App& app = input.app;
  TaskPorts ports;
  ports.clock = app_clock(app);
  auto recording = input.recording;
  auto live = app.try_state<LiveStream>();

  ports.stop_take = [recording, binding = input.binding_id,
                     session = input.session]() -> std::optional<std::vector<float>> {
    if (!recording) return std::nullopt;
    return recording->finish_take(binding, session);
  };
  ports.digital_silence = [recording] { return recording && recording->last_take_silent(); };
  // Without a recording manager the session is returned, so cancelled() is always false.
  ports.cancel_count = [recording, session = input.session] {
    return recording ? recording->cancel_generation() : session;
  };
  ports.close_stream_feed = [live] {
    if (live) live->close_stream_feed();
  };

  // The recording is what the end of the run keeps of a take that cannot
  // finish: its write is not dropped when the end of the run begins.
  ports.run_blocking = [app](std::function<void()> work) {
    return app.tasks().spawn(std::move(work), shell::AtShutdown::Finish);
  };
  // No history means no recordings folder. save_recording then fails with a message;
  // verify_recording is reached only after a save succeeded, so it has a folder.
  std::optional<std::filesystem::path> recordings;
  if (input.history) recordings = input.history->recordings_dir();
  ports.save_recording = [recordings](std::span<const float> samples,
                                      std::int64_t unix_secs) -> std::expected<std::string, std::string> {
    if (!recordings) return std::unexpected(std::string("the history is not available"));
    return save_recording(*recordings, samples, unix_secs);
  };
  ports.verify_recording = [recordings](const std::string& file_name, std::uint64_t count) {
    return verify_wav_sample_count(*recordings / file_name, count);
  };
  // A transcription error is turned into its display text.
  ports.transcribe = [transcription = input.transcription,
                      live](std::vector<float> samples) -> std::expected<LocalTranscript, std::string> {
    if (!transcription) return std::unexpected(std::string("the transcription manager is not running"));
    auto result = finish_live_and_transcribe(*transcription, live.get(), std::move(samples));
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
  };
  PostProcessDeps post_deps;
  post_deps.client = app.try_state<online::LlmClient>();
  // A take can outlive the end of the run: it reads the settings the person had.
  post_deps.get_settings = settings::settings_reader(app);
  post_deps.clock = ports.clock;
  ports.post_process = [post_deps](const std::string& transcript, bool requested,
                                   const std::function<bool()>& abandoned) {
    return post_process_with_timeout(post_deps, transcript, requested, abandoned);
  };
  // A StoppedTake from the input is used when given; otherwise a new one is made. The same entry
  // backs saving, draft keeping and the end-of-run check.
  auto entry = input.entry ? input.entry : std::make_shared<StoppedTake>(history_entry_saver(input.history, ports.clock));
  ports.save_history = [entry](const DictationRecord& record) { return entry->save(record); };
  ports.keep_draft = [entry](const DictationRecord& draft) { entry->keep_draft(draft); };
  ports.kept_by_end_of_run = [entry] { return entry->kept_by_end_of_run(); };
  ports.run_ending = [app] { return app.main_loop().has_ended(); };
  // Runs the hook with the default limits, under the application data folder and on the ports'
  // clock.
  ports.run_hook = [app, clock = ports.clock](const std::string& text, const std::function<bool()>& abandoned) {
    return run_transcription_hook(app.app_data_dir(), text, *clock, abandoned);
  };
  // The paste step gets the live cancel count only when a recording manager exists, together with
  // the session and the dictation generation read when the paste starts.
  ports.start_paste = [app, recording, session = input.session, stopped_at = input.stopped_at,
                       state = dictation_state(app)](std::string text, PostProcessFallBack post_process,
                                                     std::uint64_t sample_count) {
    PasteStepInput paste;
    paste.app = app;
    paste.text = std::move(text);
    paste.paste_start = app.clock().now();
    paste.wait_start = stopped_at;
    if (recording) paste.cancel_count = [recording] { return recording->cancel_generation(); };
    paste.cancel_count_at_stop = session;
    paste.generation = state->generation();
    paste.sample_count = sample_count;
    paste.post_process = post_process;
    return spawn_paste_step(std::move(paste));
  };
  ports.transcribe_speak_take = [app](SpeakTakeInput speak) {
    transcribe_speak_take(app_speak_take_ports(app), std::move(speak));
  };

  ports.hide_overlay = [app] { feedback::hide_overlay(app); };
  ports.set_tray_idle = [app] { feedback::set_tray_activity(app, feedback::TrayActivity::Idle); };
  ports.show_overlay_state = [app](std::string_view state) { feedback::show_overlay_state(app, state); };
  ports.emit_stream_phase = [app](bool post_processing) { emit_stream_phase(app, post_processing); };
  ports.raise_notice = [app](feedback::Notice notice) { feedback::raise_notice(app, std::move(notice)); };
  ports.emit_complete = [app, stopped_at = input.stopped_at](TranscriptionOutcome outcome,
                                                             std::uint64_t sample_count) {
    emit_transcription_complete(app, outcome, sample_count, stopped_at);
  };
  return ports;
}

// An exception derived from std::exception is logged and the overlay and tray reset. The guard is
// released after the try, and its destructor unloads and tells the coordinator.
void run_transcription_task(TranscriptionTaskInput input) {
  TaskTake take;
  take.binding_id = input.binding_id;
  take.stopped_at = input.stopped_at;
  take.session = input.session;
  take.post_process = input.post_process;
  take.live_overlay = input.live_overlay;
  try {
    run_dictation_task(app_task_ports(input), take);
  } catch (const std::exception& e) {
    // The guard below still tells the coordinator; the person sees idle again.
    log::error(kActionsTarget, "The transcription task failed: {}", e.what());
    feedback::hide_overlay(input.app);
    feedback::set_tray_activity(input.app, feedback::TrayActivity::Idle);
  }
  input.guard.reset();
}

// Emits a working phase whose kind is polishing or transcribing; a failed emit is ignored.
void emit_stream_phase(const shell::App& app, bool post_processing) {
  shell::Payload payload = shell::Payload::object();
  payload["phase"] = "working";
  payload["kind"] = post_processing ? "polishing" : "transcribing";
  (void)ipc::emit_typed(app, ipc::TypedEventKind::StreamPhaseEvent, payload);
}

}  // namespace korva::dictation
